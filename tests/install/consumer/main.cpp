#include <IPC/Task/Task.h>
#include <IPC/Utils/Poller.h>
#include <IPC/Utils/Wirekit.h>

#include <iostream>

using namespace Kelstra::Tandrel;

int main()
{
    const Task hello(TaskDetails::Hello, "consumer", "router", ApiVersion(1, 0, 0, 0, "files"));
    const Task received(hello.ToJsonString());

    // The inline socket helper and the exported transport must both link from the package.
    auto context = std::make_shared<zmqpp::context>();
    Wirekit::Poller poller("inproc://consumer-wake", context);
    auto socket = Wirekit::CreateSocket<Wirekit::Attach::Bind>("inproc://consumer", "consumer",
                                                               zmqpp::socket_type::dealer, *context);
    poller.awakePoller();
    Wirekit::CloseSocket(socket, "inproc://consumer");
    socket.reset();

    std::cout << received.ToString() << "\n";
    return received.GetSender() == "consumer" ? 0 : 1;
}
