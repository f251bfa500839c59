// A call runs at most once per caller and id: a call sent again while it runs and after it was
// answered, and callers whose calls change state while the router is killed and restarted under them.
#include "RouterFixture.h"
#include "support/Background.h"
#include "support/RawPeer.h"

#include "IPC/Task/Task.h"
#include "Peer/Client.h"
#include "Peer/Service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Peer;
using namespace std::chrono_literals;

namespace {

class PeerAtMostOnce : public RouterFixture
{
protected:
    // Counts the effects of Book by token; a booking takes a while, so that a kill finds some running.
    void AddBook(Service & service)
    {
        service.Add("Book", [this](const std::string & token) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                ++effects[token];
            }
            std::this_thread::sleep_for(bookingTime);
            return token;
        });
    }

    std::chrono::milliseconds bookingTime{0};
    std::mutex mutex;
    std::map<std::string, int> effects;
};

// The same call text twice from one caller: while the first runs, and after it was answered. The
// handler runs once, and each send is answered with the one answer.
TEST_F(PeerAtMostOnce, ACallSentAgainRunsOnceAndIsAnsweredFromWhatItGave)
{
    StartRouter();
    bookingTime = 300ms;
    auto service = std::make_unique<Service>(PeerSettings("ledger"));
    AddBook(*service);
    Service & ledger = *service;
    const Background<Service> running(std::move(service));
    zmqpp::context context;
    RawPeer caller(context, endpoint, "caller");
    ASSERT_FALSE(caller.Hello({ApiVersion(1, 0, 0, 0, "tandrel")}).HasError());
    const auto call = [&caller](const std::string & token) {
        Task task = caller.MakeTask(TaskDetails::QueryResult, "ledger", ApiVersion(1, 0, 0, 0, "tandrel"));
        task.SetFunction("Book", {"string"}, {token});
        task.SetQueryResultNeeded(true);
        return task.ToJsonString();
    };
    // The next text from the ledger; the router's bookkeeping (a ConnectionCheck) is skipped.
    const auto fromLedger = [&caller](std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::optional<Task> task;
        do
            task = caller.Receive(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{})));
        while (task && task->GetType() == TaskDetails::ConnectionCheck);
        return task;
    };
    const std::string first = call("first");
    // Registered once the router forwards to it.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        caller.Send(first);
        const std::optional<Task> answer = fromLedger(2s);
        ASSERT_TRUE(answer) << "no answer at all";
        if (answer->GetSender() == "ledger")
            break;
        std::this_thread::sleep_for(100ms);
    }
    const std::string second = call("second");
    caller.Send(second);
    caller.Send(second); // while it runs
    const std::optional<Task> answer = fromLedger(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GetTargetFunction().paramValues, std::vector<std::string>{"second"});
    caller.Send(second); // answered already
    const std::optional<Task> again = fromLedger(5s);
    ASSERT_TRUE(again) << "a call sent again after its answer was not answered";
    EXPECT_EQ(again->GetId(), answer->GetId());
    EXPECT_EQ(again->GetTargetFunction().paramValues, std::vector<std::string>{"second"});
    EXPECT_FALSE(fromLedger(500ms)) << "a call sent three times was answered more than twice";

    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(effects["second"], 1);
    EXPECT_EQ(ledger.GetCounters().repeatedCalls, 2U);
    EXPECT_EQ(ledger.GetCounters().resentAnswers, 1U);
}

// Four callers book tokens while the router is killed (SIGKILL) and restarted three times: calls in
// flight at each kill are sent again, and each booking takes effect exactly once, none lost.
TEST_F(PeerAtMostOnce, EveryCallTakesEffectOnceAcrossRouterKills)
{
    if (UnderWine())
        GTEST_SKIP() << routerKillsGoUnseen;
    StartRouter();
    bookingTime = 20ms;
    auto service = std::make_unique<Service>(PeerSettings("ledger"), 4);
    AddBook(*service);
    Service & ledger = *service;
    const Background<Service> running(std::move(service));

    std::atomic<bool> stopping{false};
    std::atomic<int> results{0};
    std::vector<std::string> failures;
    std::vector<std::thread> callers;
    for (int thread = 0; thread < 4; ++thread)
        callers.emplace_back([&, thread] {
            const Client client(PeerSettings("caller-" + std::to_string(thread)));
            for (int call = 0; !stopping; ++call)
            {
                const std::string token = std::to_string(thread) + "/" + std::to_string(call);
                const Outcome outcome = client.Call("ledger", "Book", Values::Of(token), 20s);
                if (outcome && outcome.results.values == std::vector<std::string>{token})
                    ++results;
                else
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    failures.push_back(token + ": " + outcome.ToString());
                }
            }
        });
    const auto awaitResults = [&results](int count) {
        const int target = results + count;
        for (int wait = 0; wait < 3000 && results < target; ++wait)
            std::this_thread::sleep_for(10ms);
        return results >= target;
    };
    // A failure stops the callers before the test ends: their threads must be joined.
    bool flowing = true;
    for (int kill = 0; kill < 3; ++kill)
    {
        flowing = awaitResults(40);
        EXPECT_TRUE(flowing) << "the calls stopped after " << kill << " kills";
        if (!flowing)
            break;
        KillRouter();
        // Long enough for the bookings that ran to be answered into the void.
        std::this_thread::sleep_for(200ms);
        StartRouter();
    }
    if (flowing)
    {
        flowing = awaitResults(40);
        EXPECT_TRUE(flowing) << "the calls stopped after 3 kills";
    }
    stopping = true;
    for (std::thread & caller : callers)
        caller.join();
    if (!flowing)
        return;

    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_THAT(failures, testing::IsEmpty());
    std::vector<std::string> twice;
    for (const auto & [token, count] : effects)
        if (count != 1)
            twice.push_back(token + " x" + std::to_string(count));
    EXPECT_THAT(twice, testing::IsEmpty());
    EXPECT_EQ(effects.size(), static_cast<std::size_t>(results.load()));
    EXPECT_GT(ledger.GetCounters().repeatedCalls, 0U) << "no call was sent again: the kills found none running";
}

} // namespace
