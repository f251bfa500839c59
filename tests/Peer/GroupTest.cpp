// Service groups through a real router: instances named GROUP#INSTANCE share the calls for GROUP by
// the calls they hold, a lost instance's calls end target_lost at once, a stopping one drains without
// failing a call that waits for ready, and a plain name and a group of that name exclude each other.
#include "RouterFixture.h"
#include "support/Background.h"

#include "Peer/Client.h"
#include "Peer/ErrorCodes.h"
#include "Peer/Service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Peer;
using namespace std::chrono_literals;
using Status = Outcome::Status;
using Clock = std::chrono::steady_clock;

namespace {

class PeerGroups : public RouterFixture
{
protected:
    // An instance of group whose Work takes workTime and answers the instance's own part.
    std::unique_ptr<Background<Service>> RunInstance(const std::string & group, const std::string & instance,
                                                     std::chrono::milliseconds workTime, std::size_t threads = 1)
    {
        Settings settings = PeerSettings(group);
        settings.instance = instance;
        auto service = std::make_unique<Service>(settings, threads);
        service->Add("Work", [this, instance, workTime](std::int64_t) {
            std::this_thread::sleep_for(workTime);
            const std::lock_guard<std::mutex> lock(mutex);
            ++served[instance];
            return instance;
        });
        return std::make_unique<Background<Service>>(std::move(service));
    }

    // Whether the members are these within a few seconds (an instance registers on its own thread).
    static bool WaitForMembers(const Client & client, const std::vector<std::string> & expected)
    {
        const Clock::time_point deadline = Clock::now() + 10s;
        do
        {
            const Outcome members = client.Members(CallOptions(deadline));
            if (members.status == Status::Result && members.results.values == expected)
                return true;
            std::this_thread::sleep_for(20ms);
        } while (Clock::now() < deadline);
        return false;
    }

    static Outcome Work(const Client & client, const std::string & target, CallOptions options)
    {
        return client.Call(target, "Work", Values::Of(std::int64_t{1}), options);
    }

    // What `tandrel` prints on standard output with arguments; fails the test when it does not exit 0.
    std::string RunCommand(const std::vector<std::string> & arguments)
    {
        const std::string output = directory.File("command.out");
        Tools::ChildProcess command(TANDREL_CLI, arguments, Tools::ChildProcess::Streams{"", output, ""});
        EXPECT_EQ(command.WaitFor(30s), 0);
        std::ifstream file(output);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::mutex mutex;
    std::map<std::string, int> served;
};

TEST_F(PeerGroups, CallsGoToTheInstanceHoldingFewestAndAnInstanceByItsName)
{
    StartRouter();
    const auto fast = RunInstance("calc", "fast", 0ms);
    const auto slow = RunInstance("calc", "slow", 100ms);
    const Client client(PeerSettings("caller"));
    ASSERT_TRUE(WaitForMembers(client, {"calc#fast", "calc#slow", "caller"}));

    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int thread = 0; thread < 4; ++thread)
        callers.emplace_back([&] {
            for (int call = 0; call < 100; ++call)
                if (Work(client, "calc", CallOptions(10s)).status != Status::Result)
                    ++failures;
        });
    for (std::thread & caller : callers)
        caller.join();
    EXPECT_EQ(failures, 0);
    // In turn, the slow one would take half; by the calls held, it takes one while the fast one
    // answers dozens.
    EXPECT_EQ(served["fast"] + served["slow"], 400);
    EXPECT_LT(served["slow"] * 5, served["fast"]) << served["slow"] << " calls to the slow instance";

    const Outcome named = Work(client, "calc#slow", CallOptions(10s));
    ASSERT_EQ(named.status, Status::Result) << named.ToString();
    EXPECT_EQ(named.results.values, std::vector<std::string>{"slow"});
    const Outcome members = client.Members(CallOptions(5s));
    ASSERT_EQ(members.status, Status::Result);
    EXPECT_EQ(members.results.values, (std::vector<std::string>{"calc#fast", "calc#slow", "caller"}));

    // The command calls a group as it calls a member, and its status shows the group.
    EXPECT_THAT(RunCommand({"call", "--router", endpoint, "--target", "calc", "Work", "int=1"}),
                testing::AnyOf(testing::HasSubstr("fast"), testing::HasSubstr("slow")));
    EXPECT_THAT(RunCommand({"status", "--router", endpoint}),
                testing::HasSubstr("\ngroup calc: 2 instances, 0 calls held\n"));
}

TEST_F(PeerGroups, AKilledInstancesCallsEndTargetLostAtOnceAndTheRestGoOn)
{
    StartRouter();
    const std::unique_ptr<Tools::ChildProcess> doomed = StartServiceProcess("sleeper#doomed");
    const Client client(PeerSettings("caller"));
    const CallOptions fastCheck = CallOptions(10s);
    ASSERT_EQ(client.Call("sleeper", "Echo", Values::Of(std::string("up")), fastCheck).status, Status::Result);

    // Alone in its group, the doomed instance takes all three; their deadlines are far off.
    std::vector<std::future<Outcome>> held;
    for (int call = 0; call < 3; ++call)
        held.push_back(client.CallAsync("sleeper", "Sleep", Values::Of(std::int64_t{60000}), CallOptions(60s)));
    std::this_thread::sleep_for(300ms);
    Settings settings = PeerSettings("sleeper");
    settings.instance = "spare";
    auto spareService = std::make_unique<Service>(settings);
    spareService->Add("Sleep", [](std::int64_t milliseconds) { return milliseconds; });
    const Background<Service> spare(std::move(spareService));

    const Clock::time_point killed = Clock::now();
    doomed->Kill();
    for (std::future<Outcome> & call : held)
    {
        ASSERT_EQ(call.wait_until(killed + 5s), std::future_status::ready) << "a lost call waits for its deadline";
        const Outcome outcome = call.get();
        EXPECT_EQ(outcome.status, Status::ErrorAnswer) << outcome.ToString();
        EXPECT_EQ(outcome.code, ErrorCodes::targetLost);
    }
    // The spare one serves the group from now on.
    const Outcome next = client.Call("sleeper", "Sleep", Values::Of(std::int64_t{5}), CallOptions(10s));
    EXPECT_EQ(next.status, Status::Result) << next.ToString();
    EXPECT_THAT(RunCommand({"status", "--router", endpoint}), testing::HasSubstr("target_lost 3"));
}

TEST_F(PeerGroups, AStoppingInstanceFailsNoCallThatWaitsForReady)
{
    StartRouter();
    auto stopping = RunInstance("pool", "1", 20ms, 2);
    const auto staying = RunInstance("pool", "2", 20ms, 2);
    const Client client(PeerSettings("caller"));
    ASSERT_TRUE(WaitForMembers(client, {"caller", "pool#1", "pool#2"}));

    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    std::vector<std::string> failures;
    std::mutex failuresMutex;
    std::vector<std::thread> callers;
    for (int thread = 0; thread < 4; ++thread)
        callers.emplace_back([&] {
            while (!done)
            {
                const Outcome outcome = Work(client, "pool", CallOptions(20s));
                ++calls;
                if (outcome.status != Status::Result)
                {
                    const std::lock_guard<std::mutex> lock(failuresMutex);
                    failures.push_back(outcome.ToString());
                }
            }
        });
    std::this_thread::sleep_for(300ms);
    stopping.reset();
    std::this_thread::sleep_for(500ms);
    done = true;
    for (std::thread & caller : callers)
        caller.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
    EXPECT_GT(calls, 20);
}

TEST_F(PeerGroups, APlainNameAndAGroupOfThatNameExcludeEachOther)
{
    StartRouter();
    const auto instance = RunInstance("shared", "a", 0ms);
    const Client caller(PeerSettings("caller"));
    ASSERT_EQ(Work(caller, "shared", CallOptions(10s)).status, Status::Result);

    struct Case
    {
        std::string name;
        std::string instance;
    };
    // A plain member under a group's name, and an instance of a plain member's name.
    const Client plainFirst(PeerSettings("plain"));
    ASSERT_TRUE(plainFirst.WaitUntilReady(Clock::now() + 10s));
    for (const Case & refused : {Case{"shared", ""}, Case{"plain", "x"}})
    {
        SCOPED_TRACE(refused.name + "#" + refused.instance);
        Settings settings = PeerSettings(refused.name);
        settings.instance = refused.instance;
        const Client client(settings);
        const Outcome outcome = client.Members(CallOptions(5s).FailFast());
        EXPECT_NE(outcome.status, Status::Result);
        EXPECT_EQ(client.GetState(), LinkState::NameInUse) << outcome.ToString();
    }
    // Names that are no instance's are refused before anything is sent.
    for (const char * name : {"a#b#c", "#x", "y#"})
        EXPECT_THROW(Client(PeerSettings(name)), std::invalid_argument) << name;
    Settings twice = PeerSettings("a#b");
    twice.joinGroup = true;
    EXPECT_THROW(Client{twice}, std::invalid_argument);
}

} // namespace
