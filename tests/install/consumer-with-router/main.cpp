// An embedded router on the endpoint given (argv[1]), a service and a client on it, and one call.
#include <Peer/Client.h>
#include <Peer/Service.h>
#include <Router/Router.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <thread>

using namespace Kelstra::Tandrel;
using namespace std::chrono_literals;

int main(int argc, char ** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: consumer-with-router ENDPOINT\n";
        return 2;
    }
    Router::Settings routerSettings;
    routerSettings.endpoint = argv[1];
    Router router(routerSettings);
    std::thread routing([&router] { router.Run(); });

    Peer::Settings settings;
    settings.routerEndpoint = argv[1];
    settings.name = "doubler";
    Peer::Service service(settings);
    service.Add("Twice", [](std::int64_t value) { return 2 * value; });
    std::thread serving([&service] { service.Run(); });
    // The call goes out once the service is a member, so that the router knows its name.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (service.GetState() != Peer::LinkState::Ready && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);

    settings.name = "caller";
    const Peer::Client client(settings);
    const Peer::Outcome outcome = client.Call("doubler", "Twice", Peer::Values::Of(21), 20s);
    std::cout << "embedded router: " << outcome.ToString() << "\n";

    service.Stop();
    serving.join();
    router.Stop();
    routing.join();
    return outcome && outcome.Get<std::int64_t>() == 42 ? 0 : 1;
}
