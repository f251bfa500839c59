// Faults with real processes: the tandrel command as router and worker, this process as the caller.
#include "TempDirectory.h"

#include "caller/Caller.h"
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

    // Calls Echo until a result comes back, each call waiting at most a second.
    static bool EchoesWithin(Caller & caller, std::chrono::seconds limit)
    {
        const auto deadline = Caller::Clock::now() + limit;
        while (Caller::Clock::now() < deadline)
        {
            const std::optional<Task> answer =
                caller.Call("worker", "Echo", {"string"}, {"ping"}, std::min(deadline, Caller::Clock::now() + 1s));
            if (answer && !answer->HasError())
                return answer->GetTargetFunction().paramValues == std::vector<std::string>{"ping"};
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
    Caller caller(std::make_shared<zmqpp::context>(), CallerSettings());
    ASSERT_TRUE(caller.Connect(Caller::Clock::now() + 20s));
    ASSERT_TRUE(EchoesWithin(caller, 20s));

    worker->Signal(SIGKILL);
    ASSERT_EQ(worker->WaitFor(20s), 128 + SIGKILL);
    // A call forwarded before the router saw the connection end is lost with it; every other call is
    // answered, with socket_sending_failed while the worker is still a member, then task_not_found.
    std::multiset<std::string> outcomes;
    const auto deadline = Caller::Clock::now() + 20s;
    while (outcomes.count(Task::s_taskNotFoundError) == 0 && Caller::Clock::now() < deadline)
    {
        const std::optional<Task> answer = caller.Call("worker", "Echo", {"string"}, {"anyone?"},
                                                       std::min(deadline, Caller::Clock::now() + 1s));
        outcomes.insert(!answer ? "no answer" : answer->HasError() ? answer->GetErrorText() : "a result");
    }
    EXPECT_EQ(outcomes.count(Task::s_taskNotFoundError), 1U);
    EXPECT_EQ(outcomes.count("a result"), 0U);
    EXPECT_LE(outcomes.count(Task::s_socketSendingError), 1U);
    const std::optional<Task> answer = caller.Call("worker", "Echo", {}, {}, Caller::Clock::now() + 20s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GetErrorText(), Task::s_taskNotFoundError);
}

TEST_F(Faults, PeersHealWhenTheRouterIsKilledAndRestarted)
{
    auto router = StartRouter("router-1.log");
    const auto worker = StartWorker();
    Caller caller(std::make_shared<zmqpp::context>(), CallerSettings());
    ASSERT_TRUE(caller.Connect(Caller::Clock::now() + 20s));
    ASSERT_TRUE(EchoesWithin(caller, 20s));

    router->Signal(SIGKILL);
    ASSERT_EQ(router->WaitFor(20s), 128 + SIGKILL);
    router = StartRouter("router-2.log");
    EXPECT_TRUE(EchoesWithin(caller, 30s));
    EXPECT_EQ(worker->WaitFor(0ms), std::nullopt) << "the worker was not restarted";
    EXPECT_THAT(Log("worker.log"), testing::HasSubstr("worker: router does not know this peer"));
    EXPECT_THAT(Log("router-2.log"), testing::HasSubstr("router registered worker"));
}

} // namespace
