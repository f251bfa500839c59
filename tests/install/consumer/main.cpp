#include <IPC/Task/Task.h>
#include <IPC/Utils/Poller.h>
#include <IPC/Utils/Wirekit.h>
// Built with CONSUMER_CORE_ONLY, the consumer needs nothing but the core library (tandrel.pc).
#ifndef CONSUMER_CORE_ONLY
#include <Peer/Client.h>
#include <Peer/CommandLine.h>
#include <Peer/Service.h>
#include <Peer/StopSignals.h>
#endif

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

#ifdef CONSUMER_CORE_ONLY
    std::cout << received.ToString() << "\n";
    return received.GetSender() == "consumer" ? 0 : 1;
#else
    // The peer library: a service and a client with no router behind the endpoint; the fail-fast call
    // ends as unreachable, and the typed handler's signature, the conversions, the command line's
    // reader and the stop signals come from the package.
    const char * const line[] = {"consumer", "--router", "ipc:///tmp/tandrel-consumer-no-router",
                                 "--name=consumer-service"};
    Peer::Settings settings = Peer::CommandLine::Read(4, line).settings;
    const Peer::StopSignals stop;
    Peer::Service service(settings);
    service.Add("Twice", [](std::int64_t value) { return 2 * value; });
    service.Poll(std::chrono::milliseconds(0));
    settings.name.clear();
    const Peer::Client client(settings);
    const Peer::Outcome outcome = client.Call("consumer-service", "Twice", Peer::Values::Of(21),
                                              Peer::CallOptions(std::chrono::seconds(20)).FailFast());

    std::cout << received.ToString() << "\n"
              << "peer: " << outcome.ToString() << "\n";
    return received.GetSender() == "consumer" && outcome.status == Peer::Outcome::Status::Unreachable ? 0 : 1;
#endif
}
