// The client through a real router: many threads on one client, answers matched by id and sender
// (late, forged and stale answers are never taken), refused Hellos, no router at all.
#include "RouterFixture.h"
#include "support/Background.h"
#include "support/RawPeer.h"

#include "Peer/Client.h"
#include "Peer/ErrorCodes.h"
#include "Peer/Service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Peer;
using namespace std::chrono_literals;
using Status = Outcome::Status;

namespace {

const ApiVersion version(1, 0, 0, 0, "tandrel");

class PeerClient : public RouterFixture
{
protected:
    std::unique_ptr<Background<Service>> RunEchoService(const std::string & name, std::size_t threads = 1)
    {
        auto service = std::make_unique<Service>(PeerSettings(name), threads);
        service->Add("Echo", [](const std::string & text) { return text; });
        service->Add("Sleep", [](std::int64_t milliseconds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            return milliseconds;
        });
        return std::make_unique<Background<Service>>(std::move(service));
    }

    // The next call that peer receives; fails the test when none comes.
    static Task ReceiveCall(RawPeer & peer)
    {
        std::optional<Task> call = peer.Receive(20s);
        while (call && call->GetType() != TaskDetails::QueryResult)
            call = peer.Receive(20s);
        EXPECT_TRUE(call) << peer.Name() << " received no call";
        return call.value_or(Task(version));
    }

    static Task AnswerTo(const RawPeer & peer, const Task & call, const std::string & value)
    {
        Task answer = peer.MakeTask(TaskDetails::QueryResult, call.GetSender(), version);
        answer.SetId(call.GetId());
        answer.SetFunction(call.GetTargetFunction().name, {"string"}, {value});
        return answer;
    }

    zmqpp::context context;
};

TEST_F(PeerClient, EightThreadsMakeAThousandCallsEachToTwoServices)
{
    StartRouter();
    const auto first = RunEchoService("echo-1", 2);
    const auto second = RunEchoService("echo-2", 2);
    const Client client(PeerSettings("caller"));

    constexpr int threads = 8;
    constexpr int calls = 1000;
    std::vector<std::vector<std::string>> failures(threads);
    std::vector<std::thread> callers;
    for (int thread = 0; thread < threads; ++thread)
        callers.emplace_back([&, thread] {
            for (int call = 0; call < calls; ++call)
            {
                const std::string value = std::to_string(thread) + "/" + std::to_string(call);
                const Outcome outcome = client.Call(call % 2 == 0 ? "echo-1" : "echo-2", "Echo", Values::Of(value),
                                                    20s);
                if (!outcome || outcome.results.values != std::vector<std::string>{value})
                    failures[thread].push_back(value + ": " + outcome.ToString());
            }
        });
    for (std::thread & caller : callers)
        caller.join();
    for (int thread = 0; thread < threads; ++thread)
        EXPECT_THAT(failures[thread], testing::IsEmpty()) << "thread " << thread;
    // A duplicated answer would count as late; a crossed one would have failed its call.
    EXPECT_EQ(client.GetCounters().lateAnswers, 0U);
    EXPECT_EQ(client.GetCounters().strayAnswers, 0U);
}

// While a blocking call waits, its thread takes every answer in, the futures' too, and makes each
// future ready before it waits again: not when its own answer comes, here only once the test has
// seen the futures (check-ins an hour apart, so no other wake-up hides a future left unready).
TEST_F(PeerClient, FuturesAreReadyWhileABlockingCallOfTheSameClientWaits)
{
    StartRouter();
    const auto service = RunEchoService("echo");
    RawPeer held(context, endpoint, "held");
    ASSERT_FALSE(held.Hello({version}).HasError());
    Settings quiet = PeerSettings("mixed");
    quiet.checkInterval = 1h;
    const Client client(quiet);
    ASSERT_TRUE(client.WaitUntilReady(CallOptions::Clock::now() + 20s));

    Outcome blocked;
    std::thread blocking([&] { blocked = client.Call("held", "Echo", Values::Of("first"), 60s); });
    const Task call = ReceiveCall(held);
    for (int i = 0; i < 20; ++i)
    {
        const std::string value = "future-" + std::to_string(i);
        std::future<Outcome> future = client.CallAsync("echo", "Echo", Values::Of(value), 20s);
        ASSERT_EQ(future.wait_for(20s), std::future_status::ready) << value;
        const Outcome outcome = future.get();
        ASSERT_TRUE(outcome) << outcome.ToString();
        EXPECT_EQ(outcome.Get<std::string>(), value);
    }
    held.Send(AnswerTo(held, call, "answered"));
    blocking.join();
    ASSERT_TRUE(blocked) << blocked.ToString();
    EXPECT_EQ(blocked.Get<std::string>(), "answered");
}

// Peers given no context share the process's, which takes more sockets than libzmq's default allows
// (1023: about 340 peers of three sockets each), as many as contexts of their own did.
TEST_F(PeerClient, ManyClientsWithoutAContextOfTheirOwnAreAllMembers)
{
    if (UnderWine())
        GTEST_SKIP() << "under Wine one I/O thread's select over 360 connections takes longer than a handshake";
    StartRouter();
    constexpr int count = 360;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(std::make_unique<Client>(PeerSettings("many-" + std::to_string(i))));
    const auto deadline = CallOptions::Clock::now() + 60s;
    for (const auto & client : clients)
        ASSERT_TRUE(client->WaitUntilReady(deadline)) << client->GetName() << ": " << LinkStateName(client->GetState());
    const Outcome members = clients.back()->Members(20s);
    ASSERT_TRUE(members) << members.ToString();
    EXPECT_EQ(members.results.values.size(), static_cast<std::size_t>(count));
}

// With check-ins an hour apart, only the sockets' signals bring input in: calls that reach the service
// together and answers that reach the client together are all taken in, by whichever thread polls
// next (one that waited for a signal already taken in would sleep until the deadline).
TEST_F(PeerClient, InputThatComesTogetherIsAllTakenInWithoutACheckIn)
{
    StartRouter({"--interval", "60000"});
    Settings quiet = PeerSettings("together");
    quiet.checkInterval = 1h;
    auto service = std::make_unique<Service>(quiet);
    service->Add("Echo", [](const std::string & text) { return text; });
    const Background<Service> running(std::move(service));
    quiet.name = "caller";
    const Client client(quiet);

    std::vector<std::string> failures;
    const auto check = [&failures](const Outcome & outcome, const std::string & value) {
        if (!outcome || outcome.results.values != std::vector<std::string>{value})
            failures.push_back(value + ": " + outcome.ToString());
    };
    for (int round = 0; round < 20 && failures.empty(); ++round)
    {
        std::vector<std::future<Outcome>> waiting;
        for (int call = 0; call < 8; ++call)
            waiting.push_back(client.CallAsync("together", "Echo", Values::Of(std::to_string(call)), 10s));
        std::future<Outcome> blocking = std::async(
            std::launch::async, [&client] { return client.Call("together", "Echo", Values::Of("blocking"), 10s); });
        check(client.Call("together", "Echo", Values::Of("mine"), 10s), "mine");
        check(blocking.get(), "blocking");
        for (int call = 0; call < 8; ++call)
            check(waiting[static_cast<std::size_t>(call)].get(), std::to_string(call));
    }
    EXPECT_THAT(failures, testing::IsEmpty());
}

TEST_F(PeerClient, ALateAnswerIsDroppedAndCountedNeverGivenToALaterCall)
{
    StartRouter();
    const auto service = RunEchoService("slow");
    const Client client(PeerSettings("caller"));
    ASSERT_TRUE(client.Call("slow", "Echo", Values::Of("up?"), 20s)) << "the service did not come up";

    const Outcome late = client.Call("slow", "Sleep", Values::Of(500), 100ms);
    EXPECT_EQ(late.status, Status::DeadlinePassed) << late.ToString();
    EXPECT_THAT(late.reason, testing::HasSubstr("no answer from slow before the deadline"));
    // One handler thread: the echo is served after the sleep, so its answer comes after the late one.
    const Outcome echo = client.Call("slow", "Echo", Values::Of("mine"), 20s);
    ASSERT_TRUE(echo) << echo.ToString();
    EXPECT_EQ(echo.Get<std::string>(), "mine");
    EXPECT_EQ(client.GetCounters().lateAnswers, 1U);
    EXPECT_EQ(client.GetCounters().strayAnswers, 0U);
}

TEST_F(PeerClient, AnAnswerFromAnotherMemberIsNotTheAnswer)
{
    StartRouter();
    RawPeer target(context, endpoint, "target");
    RawPeer forger(context, endpoint, "forger");
    ASSERT_FALSE(target.Hello({version}).HasError());
    ASSERT_FALSE(forger.Hello({version}).HasError());
    const Client client(PeerSettings("caller"));

    std::future<Outcome> outcome = client.CallAsync("target", "Echo", Values::Of("real?"), 20s);
    const Task call = ReceiveCall(target);
    // The forger knows the call's id and sends, under its own name, an answer that carries it.
    forger.Send(AnswerTo(forger, call, "forged"));
    const auto deadline = CallOptions::Clock::now() + 20s;
    while (client.GetCounters().strayAnswers == 0 && CallOptions::Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(client.GetCounters().strayAnswers, 1U);
    target.Send(AnswerTo(target, call, "real"));
    const Outcome answer = outcome.get();
    ASSERT_TRUE(answer) << answer.ToString();
    EXPECT_EQ(answer.Get<std::string>(), "real");
}

TEST_F(PeerClient, ACallerRestartedUnderTheSameNameTakesNoneOfItsPredecessorsAnswers)
{
    StartRouter();
    RawPeer service(context, endpoint, "held");
    ASSERT_FALSE(service.Hello({version}).HasError());
    std::vector<Task> held;
    {
        const Client predecessor(PeerSettings("fixed"));
        std::vector<std::future<Outcome>> outcomes;
        for (int i = 0; i < 5; ++i)
            outcomes.push_back(predecessor.CallAsync("held", "Echo", Values::Of("old"), 20s));
        for (int i = 0; i < 5; ++i)
            held.push_back(ReceiveCall(service));
    }
    const Client successor(PeerSettings("fixed"));
    ASSERT_TRUE(successor.WaitUntilReady(CallOptions::Clock::now() + 20s));
    // Said again so that the router, which heard nothing from this peer meanwhile, still lists it.
    ASSERT_FALSE(service.Hello({version}).HasError());
    for (const Task & call : held)
        service.Send(AnswerTo(service, call, "stale"));
    std::future<Outcome> outcome = successor.CallAsync("held", "Echo", Values::Of("new"), 20s);
    const Task call = ReceiveCall(service);
    service.Send(AnswerTo(service, call, "fresh"));
    const Outcome answer = outcome.get();
    ASSERT_TRUE(answer) << answer.ToString();
    EXPECT_EQ(answer.Get<std::string>(), "fresh");
    // The stale answers travelled the same way before the fresh one, and each was refused.
    EXPECT_EQ(successor.GetCounters().strayAnswers, held.size());
}

TEST_F(PeerClient, ARefusedHelloIsAnOutcomeThatNamesTheRoutersVersions)
{
    StartRouter({"--versions", "2.0.0.0_other"});
    const Client client(PeerSettings("caller"));
    const Outcome outcome = client.Call("anyone", "Echo", Values{}, 20s);
    EXPECT_EQ(outcome.status, Status::VersionsRefused) << outcome.ToString();
    EXPECT_EQ(outcome.code, ErrorCodes::routerVersionUnsupported);
    EXPECT_EQ(outcome.routerVersions, std::vector<ApiVersion>{ApiVersion(2, 0, 0, 0, "other")});
    EXPECT_THAT(outcome.ToString(), testing::HasSubstr("the router supports 2.0.0.0_other"));
    EXPECT_EQ(client.GetState(), LinkState::VersionsRefused);
}

TEST_F(PeerClient, AHelloUnderANameALiveClientHoldsIsRefusedUntilTheHolderGoes)
{
    StartRouter();
    auto holder = std::make_unique<Client>(PeerSettings("twin"));
    ASSERT_TRUE(holder->WaitUntilReady(CallOptions::Clock::now() + 20s));
    const Client second(PeerSettings("twin"));
    const Outcome refused = second.Call("anyone", "Echo", Values{}, CallOptions(20s).FailFast());
    EXPECT_EQ(refused.status, Status::NameInUse) << refused.ToString();
    EXPECT_EQ(refused.code, ErrorCodes::nameInUse);
    EXPECT_THAT(refused.reason, testing::HasSubstr("'twin'"));
    const Outcome waited = second.Call("anyone", "Echo", Values{}, 300ms);
    EXPECT_EQ(waited.status, Status::DeadlinePassed) << waited.ToString();
    EXPECT_THAT(waited.reason, testing::HasSubstr("name in use"));

    holder.reset();
    EXPECT_TRUE(second.WaitUntilReady(CallOptions::Clock::now() + 20s));
}

// Answers, an exception from a callback, calls made from callbacks, an ending known before CallAsync
// returns, and the calls the destructor ends: every callback once, all on the client's own thread.
TEST_F(PeerClient, CallbacksRunOnceEachOnTheClientsThread)
{
    StartRouter();
    const auto service = RunEchoService("echo");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> results;
    std::vector<std::thread::id> threads;
    const auto record = [&](const Outcome & outcome) {
        const std::lock_guard<std::mutex> lock(mutex);
        results.push_back(outcome ? outcome.Get<std::string>() : StatusName(outcome.status));
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    };
    const auto count = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        return results.size();
    };
    const auto waitFor = [&](std::size_t size) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return results.size() >= size; });
    };
    std::vector<std::string> expected;
    {
        // Nothing but the calls wakes this client's thread: its check-ins are an hour apart.
        Settings settings = PeerSettings("caller");
        settings.checkInterval = std::chrono::hours(1);
        const Client client(settings);
        ASSERT_TRUE(client.WaitUntilReady(CallOptions::Clock::now() + 20s));
        client.CallAsync("echo", "Echo", Values::Of("thrown"), 20s, [&](const Outcome & outcome) {
            record(outcome);
            throw std::runtime_error("a callback that throws");
        });
        expected.emplace_back("thrown");
        for (int i = 0; i < 50; ++i)
        {
            expected.push_back("flight-" + std::to_string(i));
            client.CallAsync("echo", "Echo", Values::Of(expected.back()), 20s, record);
        }
        // A chain: each callback makes the next call.
        std::function<void(int)> chain = [&](int link) {
            client.CallAsync("echo", "Echo", Values::Of("chain-" + std::to_string(link)), 20s,
                             [&, link](const Outcome & outcome) {
                                 record(outcome);
                                 if (link < 9)
                                     chain(link + 1);
                             });
        };
        chain(0);
        for (int link = 0; link < 10; ++link)
            expected.push_back("chain-" + std::to_string(link));
        ASSERT_TRUE(waitFor(expected.size())) << count() << " of " << expected.size() << " callbacks ran";
        // A call to a member that never answers, ended at its deadline and not at the next check-in.
        RawPeer silent(context, endpoint, "silent");
        ASSERT_FALSE(silent.Hello({version}).HasError());
        client.CallAsync("silent", "Echo", Values{}, 100ms, record);
        expected.emplace_back("deadline passed");
        ASSERT_TRUE(waitFor(expected.size()));
        // The router's answer for a member that is not there, failing fast; then a call that waits
        // for it, ended by the destructor.
        client.CallAsync("nobody", "Echo", Values{}, CallOptions(20s).FailFast(), record);
        expected.emplace_back("error answer");
        ASSERT_TRUE(waitFor(expected.size()));
        client.CallAsync("nobody", "Echo", Values{}, 20s, record);
        expected.emplace_back("not connected");
    }
    {
        // Without a router, a call failing fast ends before CallAsync returns.
        Settings settings = PeerSettings("lonely");
        settings.routerEndpoint = LocalEndpoint("no-router");
        const Client lonely(settings);
        const auto deadline = CallOptions::Clock::now() + 20s;
        while (lonely.GetState() != LinkState::Unreachable && CallOptions::Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        lonely.CallAsync("anyone", "Echo", Values{}, CallOptions(20s).FailFast(), record);
        expected.emplace_back("unreachable");
        ASSERT_TRUE(waitFor(expected.size()));
    }
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_THAT(results, testing::UnorderedElementsAreArray(expected));
    // The first client's thread, then the lonely one's.
    EXPECT_EQ(std::set<std::thread::id>(threads.begin(), threads.end() - 1).size(), 1U);
    EXPECT_EQ(std::count(threads.begin(), threads.end(), std::this_thread::get_id()), 0);
}

TEST_F(PeerClient, AClientWithoutANameGetsAReadableUniqueOne)
{
    StartRouter();
    const Client first(PeerSettings(""));
    const Client second(PeerSettings(""));
    // Read by hand: GoogleTest's regular expressions on Windows have no brackets or counts.
    const std::string program = "peer_client_tests-";
    ASSERT_EQ(first.GetName().rfind(program, 0), 0U) << first.GetName();
    const std::string tag = first.GetName().substr(program.size());
    EXPECT_EQ(tag.size(), 8U) << tag;
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
    EXPECT_NE(first.GetName(), second.GetName());
    const Outcome members = first.Members(20s);
    ASSERT_TRUE(members) << members.ToString();
    EXPECT_THAT(members.results.values, testing::Contains(first.GetName()));
}

// A deadline anywhere in the past, the clock's earliest included, ends a call at once and overflows
// nothing on its way (the UndefinedBehaviorSanitizer build checks the second).
TEST_F(PeerClient, ADeadlineInThePastEndsTheCallAtOnce)
{
    StartRouter();
    const Client client(PeerSettings("caller"));
    ASSERT_TRUE(client.WaitUntilReady(CallOptions::Clock::now() + 20s));
    for (const CallOptions::Clock::time_point deadline :
         {CallOptions::Clock::time_point::min(), CallOptions::Clock::now() - 1s})
    {
        const Outcome outcome = client.Call("nobody", "Echo", Values{}, deadline);
        EXPECT_EQ(outcome.status, Status::DeadlinePassed) << outcome.ToString();
    }
}

} // namespace
