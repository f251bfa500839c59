// The client half of the two-process example: two threads reserve apples one at a time, each call with
// a 2 s deadline, for a while (or until SIGINT). Calls wait for ready, so a router restart in the
// middle delays them instead of failing them, and a call sent again runs once: the stock it reads at
// the end is down by exactly what it reserved. Exits with 0 when it is.
//
//     shop_client [--router EP] [--curve-secret FILE --router-key FILE] [SECONDS]
#include <Peer/Client.h>
#include <Peer/CommandLine.h>
#include <Peer/StopSignals.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace std::chrono_literals;

int main(int argc, char ** argv)
{
    const Peer::CommandLine line = Peer::CommandLine::Read(argc, argv);
    if (line.helpWanted)
    {
        std::cout << "usage: shop_client [OPTIONS] [SECONDS]\n" << Peer::CommandLine::Help();
        return 0;
    }
    const auto duration = std::chrono::seconds(line.arguments.empty() ? 10 : std::stoi(line.arguments.front()));
    const Peer::StopSignals stop;
    // No name: the client calls itself "shop_client-" and a random tag (with a certificate, its name).
    const Peer::Client client(line.settings);

    const Peer::Outcome before = client.Call("inventory", "Stock", Peer::Values::Of("apple"), 2s);
    if (!before)
    {
        std::cerr << before.ToString() << '\n';
        return 1;
    }
    std::atomic<int> reserved{0};
    std::atomic<int> failed{0};
    const auto shop = [&] {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end && !stop.Received())
        {
            const Peer::Outcome outcome = client.Call("inventory", "Reserve", Peer::Values::Of("apple", 1), 2s);
            if (outcome)
                ++reserved;
            else if (outcome.code == "out_of_stock")
                break;
            else
            {
                ++failed;
                std::cerr << outcome.ToString() << '\n';
            }
            std::this_thread::sleep_for(10ms);
        }
    };
    std::vector<std::thread> shoppers;
    for (int i = 0; i < 2; ++i)
        shoppers.emplace_back(shop);
    for (std::thread & shopper : shoppers)
        shopper.join();

    const Peer::Outcome after = client.Call("inventory", "Stock", Peer::Values::Of("apple"), 2s);
    // An application's own error is an outcome like any other, with its code.
    std::cout << client.Call("inventory", "Reserve", Peer::Values::Of("plum", 1), 2s).ToString() << '\n';
    if (!after)
    {
        std::cerr << after.ToString() << '\n';
        return 1;
    }
    const int taken = before.Get<int>() - after.Get<int>();
    std::cout << reserved << " reserved, " << failed << " failed, stock down by " << taken << '\n';
    return failed == 0 && taken == reserved ? 0 : 1;
}
