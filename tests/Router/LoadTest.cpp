// Four clients make 2,500 calls each, 64 at a time, through one router to two demonstration services:
// every call ends with its own result, and no client meets an answer that fits none of its calls.
#include "support/Background.h"
#include "support/TestEndpoints.h"

#include "Peer/Client.h"
#include "Peer/Service.h"
#include "Router/Router.h"
#include "worker/DemoFunctions.h"

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Tools;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int callers = 4;
constexpr int callsPerCaller = 2500;
// Calls in flight per client: enough to keep the router busy, well under the sockets' high-water marks.
constexpr std::size_t window = 64;
const std::vector<std::string> services = {"worker-1", "worker-2"};

struct Tally
{
    int results = 0;
    int wrongValues = 0;
    std::vector<std::string> otherOutcomes;
    Peer::Client::Counters counters;
};

Peer::Settings PeerSettings(const std::shared_ptr<zmqpp::context> & context, const std::string & endpoint,
                            const std::string & name)
{
    Peer::Settings settings;
    settings.routerEndpoint = endpoint;
    settings.name = name;
    settings.context = context;
    return settings;
}

// Runs one client to the end and counts how its calls ended.
Tally RunCaller(const Peer::Settings & settings, Clock::time_point deadline)
{
    const Peer::Client client(settings);
    Tally tally;
    std::deque<std::pair<std::string, std::future<Peer::Outcome>>> pending;
    const auto takeOldest = [&] {
        const Peer::Outcome outcome = pending.front().second.get();
        if (!outcome)
            tally.otherOutcomes.push_back(outcome.ToString());
        else if (outcome.results.values != std::vector<std::string>{pending.front().first})
            ++tally.wrongValues;
        else
            ++tally.results;
        pending.pop_front();
    };
    for (int sent = 0; sent < callsPerCaller; ++sent)
    {
        if (pending.size() == window)
            takeOldest();
        const std::string value = settings.name + "/" + std::to_string(sent);
        pending.emplace_back(
            value, client.CallAsync(services[sent % services.size()], "Echo", Peer::Values::Of(value), deadline));
    }
    while (!pending.empty())
        takeOldest();
    tally.counters = client.GetCounters();
    return tally;
}

TEST(Load, EveryCallEndsWithItsOwnResult)
{
    // Twenty thousand log lines would only slow the test down.
    FLAGS_minloglevel = google::GLOG_WARNING;
    TestEndpoints endpoints;
    const auto context = std::make_shared<zmqpp::context>();
    Router::Settings settings;
    settings.endpoint = endpoints.Make(localTransport);
    const Background<Router> router(std::make_unique<Router>(context, settings));
    std::vector<std::unique_ptr<Background<Peer::Service>>> running;
    for (const std::string & name : services)
    {
        auto service = std::make_unique<Peer::Service>(PeerSettings(context, settings.endpoint, name));
        AddDemoFunctions(*service);
        running.push_back(std::make_unique<Background<Peer::Service>>(std::move(service)));
    }

    // A hard bound for a loaded machine with sanitizers; the run itself takes a few seconds. The calls
    // wait for ready, so those made before both services are members wait for them.
    const auto deadline = Clock::now() + 150s;
    std::vector<Tally> tallies(callers);
    std::vector<std::thread> threads;
    for (int index = 0; index < callers; ++index)
        threads.emplace_back([&, index] {
            tallies[index] = RunCaller(PeerSettings(context, settings.endpoint, "caller-" + std::to_string(index)),
                                       deadline);
        });
    for (std::thread & thread : threads)
        thread.join();

    for (int index = 0; index < callers; ++index)
    {
        SCOPED_TRACE("caller-" + std::to_string(index));
        const Tally & tally = tallies[index];
        EXPECT_EQ(tally.results, callsPerCaller);
        EXPECT_EQ(tally.wrongValues, 0);
        EXPECT_TRUE(tally.otherOutcomes.empty()) << tally.otherOutcomes.front();
        EXPECT_EQ(tally.counters.lateAnswers, 0u);
        EXPECT_EQ(tally.counters.strayAnswers, 0u);
    }
}

} // namespace
