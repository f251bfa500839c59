// StopSignals: a signal is noted and acted on whichever thread it reaches, every waiter wakes, and the
// handlers found are back afterwards. Every test runs in a process of its own (ctest), so that a
// signal missed by a broken StopSignals ends that process alone.
#include "Peer/StopSignals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel::Peer;
using namespace std::chrono_literals;
using testing::HasSubstr;

namespace {

// Far beyond any delivery; reached only when a signal was lost.
constexpr auto deadline = 30s;

bool Eventually(const std::function<bool()> & condition)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A thread of the program that is busy with something else (it waits on a condition variable, which
// ThreadSanitizer sees: it holds a signal back from a thread that waits where it cannot see, such as
// in a future's futex) when a signal is sent to it alone.
class OtherThread
{
public:
    OtherThread()
        : m_thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_released; });
        })
    {
    }
    ~OtherThread()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }
    OtherThread(const OtherThread &) = delete;
    OtherThread & operator=(const OtherThread &) = delete;

    void Send(int signal) { ASSERT_EQ(::pthread_kill(m_thread.native_handle(), signal), 0); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    std::thread m_thread;
};

TEST(StopSignals, ASignalIsNotedAndWakesEveryWaiter)
{
    const StopSignals stop;
    EXPECT_FALSE(stop.Received());
    EXPECT_EQ(stop.Signal(), 0);
    EXPECT_FALSE(stop.WaitFor(0ms));
    EXPECT_FALSE(stop.WaitFor(-5ms));
    EXPECT_FALSE(stop.WaitFor(20ms));

    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(std::async(std::launch::async, [&stop] { return stop.WaitFor(deadline); }));
    waiters.push_back(std::async(std::launch::async, [&stop] {
        stop.Wait();
        return stop.Received();
    }));
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    for (std::future<bool> & waiter : waiters)
        EXPECT_TRUE(waiter.get());
    EXPECT_EQ(stop.Signal(), SIGTERM);

    std::raise(SIGINT);
    EXPECT_EQ(stop.Signal(), SIGTERM) << "the first one stays";
    EXPECT_TRUE(stop.WaitFor(std::chrono::milliseconds::max())) << "a wait without end returns at once once noted";
}

TEST(StopSignals, TheActionRunsOnItsOwnThreadOncePerSignalWhereverItWasDelivered)
{
    std::mutex mutex;
    std::vector<std::thread::id> actors;
    OtherThread other;
    {
        const StopSignals stop([&] {
            const std::lock_guard<std::mutex> lock(mutex);
            actors.push_back(std::this_thread::get_id());
        });
        const auto acted = [&] {
            const std::lock_guard<std::mutex> lock(mutex);
            return actors.size();
        };
        const std::function<void()> deliveries[] = {
            [] { std::raise(SIGTERM); },
            [] { ASSERT_EQ(::kill(::getpid(), SIGINT), 0); },
            [&other] { other.Send(SIGTERM); },
            [&other] { other.Send(SIGINT); },
        };
        std::size_t sent = 0;
        for (const std::function<void()> & deliver : deliveries)
        {
            SCOPED_TRACE(sent);
            deliver();
            ++sent;
            EXPECT_TRUE(Eventually([&] { return acted() >= sent; }));
            EXPECT_EQ(acted(), sent);
        }
        EXPECT_EQ(stop.Signal(), SIGTERM);

        // Sent just before the destructor: acted on before it returns.
        std::raise(SIGTERM);
    }
    ASSERT_EQ(actors.size(), 5U);
    for (const std::thread::id actor : actors)
    {
        EXPECT_EQ(actor, actors.front()) << "one thread of its own";
        EXPECT_NE(actor, std::this_thread::get_id());
    }
}

TEST(StopSignals, AnActionThatThrowsIsDroppedAndTheNextSignalActedOn)
{
    std::atomic<int> calls{0};
    const StopSignals stop([&calls] {
        ++calls;
        throw std::runtime_error("stop failed");
    });
    std::raise(SIGINT);
    EXPECT_TRUE(Eventually([&calls] { return calls == 1; }));
    std::raise(SIGINT);
    EXPECT_TRUE(Eventually([&calls] { return calls == 2; }));
}

std::atomic<int> previousHandlerCalls{0};

void PreviousHandler(int /*signal*/) { ++previousHandlerCalls; }

TEST(StopSignals, TheHandlersFoundAreBackAfterwards)
{
    struct sigaction counting
    {
    };
    counting.sa_handler = PreviousHandler;
    sigemptyset(&counting.sa_mask);
    struct sigaction original[2];
    ASSERT_EQ(::sigaction(SIGINT, &counting, &original[0]), 0);
    ASSERT_EQ(::sigaction(SIGTERM, &counting, &original[1]), 0);
    {
        const StopSignals stop;
        std::raise(SIGTERM);
        std::raise(SIGINT);
        EXPECT_TRUE(stop.Received());
    }
    EXPECT_EQ(previousHandlerCalls, 0);
    std::raise(SIGTERM);
    std::raise(SIGINT);
    EXPECT_EQ(previousHandlerCalls, 2);
    ::sigaction(SIGINT, &original[0], nullptr);
    ::sigaction(SIGTERM, &original[1], nullptr);
}

TEST(StopSignals, OneAtATimeAndARefusalLeavesTheFirstAtWork)
{
    {
        const StopSignals first;
        try
        {
            const StopSignals second([] {});
            ADD_FAILURE() << "a second StopSignals was made";
        }
        catch (const std::logic_error & error)
        {
            EXPECT_THAT(error.what(), HasSubstr("another one is alive"));
        }
        EXPECT_THROW(StopSignals{}, std::logic_error);
        std::raise(SIGTERM);
        EXPECT_TRUE(first.Received());
    }
    EXPECT_THROW(StopSignals{std::function<void()>{}}, std::invalid_argument);
    const StopSignals again;
    EXPECT_FALSE(again.Received()) << "a new one starts without the signal of the one before";
}

// An action that leads to the StopSignals' end, as Service::RunUntilSignalled's does: the destructor's
// stop comes while the action still runs, and still ends the actions' thread.
TEST(StopSignals, AnActionThatEndsItsStopSignalsLetsTheDestructorReturn)
{
    std::future<void> ended = std::async(std::launch::async, [] {
        std::promise<void> acted;
        {
            const StopSignals stop([&acted] {
                acted.set_value();
                std::this_thread::sleep_for(50ms);
            });
            ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
            acted.get_future().wait();
        }
    });
    EXPECT_EQ(ended.wait_for(deadline), std::future_status::ready) << "the destructor waited for the actions' thread";
    if (ended.wait_for(0s) != std::future_status::ready)
        std::_Exit(1);
}

} // namespace
