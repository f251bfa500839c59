// Faults with real processes: the tandrel command as router and service, this process as the client.
#include "support/ProcessCpuTime.h"
#include "support/TempDirectory.h"

#include "Peer/Client.h"
#include "Peer/ErrorCodes.h"
#include "common/ChildProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Tools;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

class Faults : public testing::Test
{
protected:
    std::unique_ptr<ChildProcess> StartRouter(const std::string & log)
    {
        return std::make_unique<ChildProcess>(
            TANDREL_CLI, std::vector<std::string>{"router", "--bind", endpoint, "--interval", "300"},
            ChildProcess::Streams{"", "", directory.File(log)});
    }

    std::unique_ptr<ChildProcess> StartWorker()
    {
        return std::make_unique<ChildProcess>(
            TANDREL_CLI,
            std::vector<std::string>{"serve", "--router", endpoint, "--name", "worker", "--interval", "300"},
            ChildProcess::Streams{"", "", directory.File("worker.log")});
    }

    Peer::Settings CallerSettings() const
    {
        Peer::Settings settings;
        settings.routerEndpoint = endpoint;
        settings.name = "caller";
        settings.checkInterval = 300ms;
        return settings;
    }

    // Calls Echo, failing fast, until a result comes back, each call waiting at most a second.
    static bool EchoesWithin(const Peer::Client & client, std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline)
        {
            const Peer::Outcome outcome = client.Call(
                "worker", "Echo", Peer::Values::Of("ping"),
                Peer::CallOptions(std::min(deadline, Clock::now() + 1s)).FailFast());
            if (outcome)
                return outcome.results.values == std::vector<std::string>{"ping"};
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::string Log(const std::string & name) const
    {
        std::ifstream file(directory.File(name));
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    TempDirectory directory;
    const std::string endpoint = directory.Endpoint("router");
};

TEST_F(Faults, CallsToAKilledWorkerEndInTaskNotFoundOnceItIsDropped)
{
    const auto router = StartRouter("router.log");
    const auto worker = StartWorker();
    const Peer::Client client(CallerSettings());
    ASSERT_TRUE(client.WaitUntilReady(Clock::now() + 20s));
    ASSERT_TRUE(EchoesWithin(client, 20s));

    worker->Signal(SIGKILL);
    ASSERT_EQ(worker->WaitFor(20s), 128 + SIGKILL);
    // A call forwarded before the router saw the connection end is lost with it; every other call is
    // answered, with socket_sending_failed while the worker is still a member, then task_not_found.
    // Failing fast, each call ends with the router's answer or at its deadline.
    const auto call = [&client](Clock::time_point deadline) {
        const Peer::Outcome outcome = client.Call("worker", "Echo", Peer::Values::Of("anyone?"),
                                                  Peer::CallOptions(deadline).FailFast());
        return outcome.status == Peer::Outcome::Status::ErrorAnswer ? outcome.code : outcome.ToString();
    };
    const std::string taskNotFound(Peer::ErrorCodes::taskNotFound);
    std::multiset<std::string> outcomes;
    const auto deadline = Clock::now() + 20s;
    while (outcomes.count(taskNotFound) == 0 && Clock::now() < deadline)
    {
        const std::string outcome = call(std::min(deadline, Clock::now() + 1s));
        outcomes.insert(outcome.rfind("deadline passed", 0) == 0 ? "no answer" : outcome);
    }
    EXPECT_EQ(outcomes.count(taskNotFound), 1U);
    EXPECT_LE(outcomes.count(std::string(Peer::ErrorCodes::socketSendingFailed)), 1U);
    EXPECT_EQ(outcomes.size(),
              outcomes.count(taskNotFound) + outcomes.count("no answer") +
                  outcomes.count(std::string(Peer::ErrorCodes::socketSendingFailed)))
        << testing::PrintToString(outcomes);
    EXPECT_EQ(call(Clock::now() + 20s), taskNotFound);
}

TEST_F(Faults, PeersHealWhenTheRouterIsKilledAndRestarted)
{
    auto router = StartRouter("router-1.log");
    const auto worker = StartWorker();
    const Peer::Client client(CallerSettings());
    ASSERT_TRUE(client.WaitUntilReady(Clock::now() + 20s));
    ASSERT_TRUE(EchoesWithin(client, 20s));

    router->Signal(SIGKILL);
    ASSERT_EQ(router->WaitFor(20s), 128 + SIGKILL);
    router = StartRouter("router-2.log");
    EXPECT_TRUE(EchoesWithin(client, 30s));
    EXPECT_EQ(worker->WaitFor(0ms), std::nullopt) << "the worker was not restarted";
    EXPECT_THAT(Log("worker.log"), testing::HasSubstr("worker lost its connection to"));
    EXPECT_THAT(Log("router-2.log"), testing::HasSubstr("router registered worker"));
}

// A router whose members are idle sleeps between their check-ins and its sweeps: a wait that does
// not sleep (a socket taken for one with something to read) spends a whole CPU on nothing.
TEST_F(Faults, ARouterWithIdleMembersSleeps)
{
    const auto router = StartRouter("router.log");
    const auto worker = StartWorker();
    const Peer::Client client(CallerSettings());
    ASSERT_TRUE(EchoesWithin(client, 20s));
    const std::chrono::nanoseconds before = ProcessCpuTime(router->GetPid());
    std::this_thread::sleep_for(2s);
    EXPECT_LT(ProcessCpuTime(router->GetPid()) - before, 500ms) << "of CPU in 2 s";
}

} // namespace
