// A service group's scale-out: 16 callers calling a group whose handler takes 1 ms of CPU, served by
// four instances beside one instance, in the same run; the ratio of their throughputs is the figure.
#include "Benchmarks.h"

#include "Endpoints.h"

#include "Peer/Client.h"
#include "Peer/Service.h"
#include "Router/Router.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Kelstra::Tandrel::Bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int callers = 16;
constexpr auto workTime = 1ms;

// Spins for workTime on the thread's own CPU time, so that instances compete for cores as real work
// does (a sleep would scale without them).
std::int64_t Work(std::int64_t value)
{
    timespec start{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    const auto elapsed = [&start] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec - start.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - start.tv_nsec);
    };
    std::int64_t sum = value;
    while (elapsed() < workTime)
        for (int step = 0; step < 1000; ++step)
            benchmark::DoNotOptimize(sum += step);
    return sum;
}

// Calls per second that the callers get from a group of instances (one handler thread each), over
// the state's iterations of one second each.
void ScaleOut(benchmark::State & state, int instances)
{
    const auto context = std::make_shared<zmqpp::context>();
    Router::Settings routerSettings;
    routerSettings.endpoint = Endpoints::Make(Endpoints::Transport::Ipc);
    Router router(context, routerSettings);
    std::thread routing([&router] { router.Run(); });

    Peer::Settings settings;
    settings.routerEndpoint = routerSettings.endpoint;
    settings.context = context;
    std::vector<std::unique_ptr<Peer::Service>> services;
    std::vector<std::thread> serving;
    for (int instance = 0; instance < instances; ++instance)
    {
        Peer::Settings own = settings;
        own.name = "work";
        own.instance = std::to_string(instance);
        services.push_back(std::make_unique<Peer::Service>(own));
        services.back()->Add("Work", Work);
    }
    for (const auto & service : services)
        serving.emplace_back([&service] { service->Run(); });
    settings.name = "callers";
    const Peer::Client client(settings);
    client.WaitUntilReady(Clock::now() + 10s);
    const auto ready = [&] {
        const Peer::Outcome members = client.Members(Peer::CallOptions(5s));
        return members && members.results.values.size() == static_cast<std::size_t>(instances) + 1;
    };
    while (!ready())
        std::this_thread::sleep_for(10ms);

    std::atomic<std::int64_t> calls{0};
    std::atomic<bool> failed{false};
    for (auto _ : state)
    {
        const Clock::time_point end = Clock::now() + 1s;
        std::vector<std::thread> threads;
        for (int caller = 0; caller < callers; ++caller)
            threads.emplace_back([&] {
                while (Clock::now() < end)
                    if (client.Call("work", "Work", Peer::Values::Of(std::int64_t{1}), Peer::CallOptions(10s)))
                        ++calls;
                    else
                        failed = true;
            });
        for (std::thread & thread : threads)
            thread.join();
    }
    state.counters["calls_per_s"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
    if (failed)
        state.SkipWithError("a call failed");
    for (const auto & service : services)
        service->Stop();
    for (std::thread & thread : serving)
        thread.join();
    router.Stop();
    routing.join();
}

} // namespace

void RegisterGroupBenchmarks()
{
    for (const int instances : {1, 4})
        benchmark::RegisterBenchmark(("Group/ScaleOut/" + std::to_string(instances)).c_str(), ScaleOut, instances)
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
}

} // namespace Kelstra::Tandrel::Bench
