// The client half of the two-process example: two threads call the calculator for a while, each call
// with a 3 s deadline. Calls wait for ready, so a router restart in the middle delays them instead of
// failing them. Exits with 0 when every call had its result.
//
//     calculator_client [ROUTER_ENDPOINT [SECONDS]]
#include <Peer/Client.h>

#include <glog/logging.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace std::chrono_literals;

int main(int argc, char ** argv)
{
    FLAGS_logtostderr = true;
    google::InitGoogleLogging(argv[0]);
    Peer::Settings settings;
    if (argc > 1)
        settings.routerEndpoint = argv[1];
    const auto duration = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 10);
    // No name: the client calls itself "calculator_client-" and a random tag.
    const Peer::Client client(settings);

    std::mutex output;
    int failures = 0;
    const auto work = [&](std::int64_t thread) {
        const auto end = std::chrono::steady_clock::now() + duration;
        for (std::int64_t i = 0; std::chrono::steady_clock::now() < end; ++i)
        {
            const Peer::Outcome sum = client.Call("calculator", "Add", Peer::Values::Of(thread, i), 3s);
            const Peer::Outcome half = client.Call("calculator", "Divide",
                                                   Peer::Values::Of(static_cast<double>(i), 2.0), 3s);
            const std::lock_guard<std::mutex> lock(output);
            if (!sum || sum.Get<std::int64_t>() != thread + i || !half ||
                half.Get<double>() != static_cast<double>(i) / 2.0)
            {
                ++failures;
                std::cout << "thread " << thread << ": " << sum.ToString() << " / " << half.ToString() << '\n';
            }
            std::this_thread::sleep_for(100ms);
        }
    };
    std::vector<std::thread> threads;
    for (std::int64_t thread = 1; thread <= 2; ++thread)
        threads.emplace_back(work, thread);
    for (std::thread & thread : threads)
        thread.join();

    // An error answer is an outcome like any other: the service names the division by zero.
    std::cout << client.Call("calculator", "Divide", Peer::Values::Of(1.0, 0.0), 3s).ToString() << '\n';
    std::cout << failures << " calls failed\n";
    return failures == 0 ? 0 : 1;
}
