// Faults with real processes: the router killed and restarted under callers on four threads, and a
// service process killed in the middle of a call.
#include "RouterFixture.h"
#include "support/Background.h"

#include "Peer/Client.h"
#include "Peer/ErrorCodes.h"
#include "Peer/Service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Peer;
using namespace std::chrono_literals;
using Status = Outcome::Status;

namespace {

class PeerFaults : public RouterFixture
{
protected:
    // Four threads call Echo with a 3 s deadline until stopped; every outcome that is not the call's
    // own echo is recorded as "status code".
    class Callers
    {
    public:
        Callers(const Client & client, bool waitForReady)
        {
            for (int thread = 0; thread < 4; ++thread)
                m_threads.emplace_back([this, &client, waitForReady, thread] {
                    for (int call = 0; !m_stopping; ++call)
                    {
                        const std::string value = std::to_string(thread) + "/" + std::to_string(call);
                        CallOptions options(3s);
                        options.waitForReady = waitForReady;
                        const auto limit = options.deadline + 2s;
                        const Outcome outcome = client.Call("echo", "Echo", Values::Of(value), options);
                        const std::lock_guard<std::mutex> lock(m_mutex);
                        if (CallOptions::Clock::now() > limit)
                            ++m_failures["returned long after its deadline"];
                        if (outcome && outcome.results.values == std::vector<std::string>{value})
                            ++m_results;
                        else if (outcome)
                            ++m_failures["a result not its own"];
                        else
                            ++m_failures[std::string(StatusName(outcome.status)) + " " + outcome.code];
                    }
                });
        }

        ~Callers() { Stop(); }

        // Waits until count more calls than now were answered with their own result.
        bool AwaitResults(int count)
        {
            const int target = Results() + count;
            const auto deadline = CallOptions::Clock::now() + 30s;
            while (Results() < target && CallOptions::Clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            return Results() >= target;
        }

        std::map<std::string, int> Stop()
        {
            m_stopping = true;
            for (std::thread & thread : m_threads)
                if (thread.joinable())
                    thread.join();
            const std::lock_guard<std::mutex> lock(m_mutex);
            return m_failures;
        }

    private:
        int Results()
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            return m_results;
        }

        std::atomic<bool> m_stopping{false};
        std::mutex m_mutex;
        int m_results = 0;
        std::map<std::string, int> m_failures;
        std::vector<std::thread> m_threads;
    };

    std::unique_ptr<Background<Service>> RunEchoService()
    {
        auto service = std::make_unique<Service>(PeerSettings("echo"), 2);
        service->Add("Echo", [](const std::string & text) { return text; });
        return std::make_unique<Background<Service>>(std::move(service));
    }
};

TEST_F(PeerFaults, WithWaitForReadyNoCallFailsWhileTheRouterRestarts)
{
    if (UnderWine())
        GTEST_SKIP() << routerKillsGoUnseen;
    StartRouter();
    const auto service = RunEchoService();
    const Client client(PeerSettings("caller"));
    Callers callers(client, true);
    ASSERT_TRUE(callers.AwaitResults(100));
    KillRouter();
    StartRouter();
    EXPECT_TRUE(callers.AwaitResults(100)) << "no calls were answered after the restart";
    EXPECT_THAT(callers.Stop(), testing::IsEmpty());
}

TEST_F(PeerFaults, FailingFastCallsEndInNamedOutcomesWhileTheRouterRestarts)
{
    if (UnderWine())
        GTEST_SKIP() << routerKillsGoUnseen;
    StartRouter();
    const auto service = RunEchoService();
    const Client client(PeerSettings("caller"));
    ASSERT_TRUE(client.WaitUntilReady(CallOptions::Clock::now() + 20s));
    Callers callers(client, false);
    ASSERT_TRUE(callers.AwaitResults(100));
    KillRouter();
    // Calls made while no router runs.
    const auto down = CallOptions::Clock::now() + 20s;
    while (client.GetState() == LinkState::Ready && CallOptions::Clock::now() < down)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
    StartRouter();
    EXPECT_TRUE(callers.AwaitResults(100)) << "no calls were answered after the restart";
    // What may end a call that cannot be served: no connection, or none that the router's endpoint
    // accepts while no router runs, the router not knowing the client or the service yet, or the call
    // lost with the router.
    const std::map<std::string, int> failures = callers.Stop();
    EXPECT_GT(failures.count("not connected ") + failures.count("unreachable "), 0U) << "no call met the outage";
    for (const auto & [failure, count] : failures)
        EXPECT_THAT(failure,
                    testing::AnyOf("not connected ", "unreachable ", "error answer task_not_found",
                                   "error answer socket_sending_failed", "deadline passed "))
            << count << " times";
}

// Check-ins 10 s apart cannot heal it in time: the Hellos that follow the new connections' handshakes do.
TEST_F(PeerFaults, ARestartHealsWithinAReconnectIntervalNotACheckInterval)
{
    if (UnderWine())
        GTEST_SKIP() << routerKillsGoUnseen;
    const std::vector<std::string> slowSweep{"--interval", "20000"};
    StartRouter(slowSweep);
    Settings settings = PeerSettings("echo");
    settings.checkInterval = 10s;
    auto echo = std::make_unique<Service>(settings);
    echo->Add("Echo", [](const std::string & text) { return text; });
    const Background<Service> service(std::move(echo));
    settings.name = "caller";
    const Client client(settings);
    ASSERT_TRUE(client.Call("echo", "Echo", Values::Of("before"), 20s));

    KillRouter();
    StartRouter(slowSweep);
    const Outcome after = client.Call("echo", "Echo", Values::Of("after"), 3s);
    ASSERT_TRUE(after) << after.ToString();
    EXPECT_EQ(after.Get<std::string>(), "after");
}

TEST_F(PeerFaults, AServiceKilledMidCallEndsTheCallAndIsCalledAgainOnceRestarted)
{
    StartRouter();
    auto service = StartServiceProcess("worker");
    const Client client(PeerSettings("caller"));
    const Outcome echo = client.Call("worker", "Echo", Values::Of("up"), 20s);
    ASSERT_TRUE(echo) << echo.ToString();

    std::future<Outcome> sleeping = client.CallAsync("worker", "Sleep", Values::Of(60000), 2s);
    // Long enough for the call to reach the service, far shorter than the sleep.
    std::this_thread::sleep_for(500ms);
    service->Kill();
    ASSERT_EQ(service->WaitFor(20s), Tools::ChildProcess::killedStatus);
    const Outcome lost = sleeping.get();
    EXPECT_THAT(lost.status, testing::AnyOf(Status::DeadlinePassed, Status::ErrorAnswer)) << lost.ToString();

    service = StartServiceProcess("worker");
    const Outcome again = client.Call("worker", "Add", Values::Of(2, 40), 20s);
    ASSERT_TRUE(again) << again.ToString();
    EXPECT_EQ(again.Get<std::int64_t>(), 42);
}

} // namespace
