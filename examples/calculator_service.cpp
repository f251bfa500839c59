// The service half of the two-process example: serves Add and Divide as "calculator" until SIGINT or
// SIGTERM. Run `tandrel router`, this, then calculator_client; restart the router while the client
// runs and both carry on.
//
//     calculator_service [ROUTER_ENDPOINT]
#include <Peer/Service.h>

#include <glog/logging.h>

#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <thread>

using namespace Kelstra::Tandrel;

int main(int argc, char ** argv)
{
    FLAGS_logtostderr = true;
    google::InitGoogleLogging(argv[0]);
    // Blocked before any thread starts, so that every thread leaves the signals to the watcher below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Peer::Settings settings;
    if (argc > 1)
        settings.routerEndpoint = argv[1];
    settings.name = "calculator";
    // Two handler threads: a slow Divide does not hold up an Add.
    Peer::Service service(settings, 2);
    service.Add("Add", [](std::int64_t a, std::int64_t b) { return a + b; });
    service.Add("Divide", [](double dividend, double divisor) {
        if (divisor == 0)
            throw std::domain_error("division by zero");
        return dividend / divisor;
    });

    std::thread watcher([&service, &signals] {
        int received = 0;
        sigwait(&signals, &received);
        service.Stop();
    });
    service.Run();
    watcher.join();
}
