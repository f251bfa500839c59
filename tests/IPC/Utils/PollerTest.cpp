#include "IPC/Utils/Poller.h"
#include "IPC/Utils/Wirekit.h"
#include "support/SocketTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel::Wirekit;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Poll timeouts in milliseconds: long where input is expected (the poll then returns at once),
// short where none is.
constexpr long kExpectInput = 5000;
constexpr long kExpectNothing = 50;

// Wakes the poller until its owner sees it: tcp and ipc connect in the background, so a wake-up sent
// before the connection is up may time out.
bool WakesUp(Poller & poller)
{
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        poller.awakePoller();
        if (poller.poll(100) && poller.isAwakened())
            return true;
    }
    return false;
}

using PollerTest = SocketTest;
using PollerTransportTest = SocketTransportTest;

INSTANTIATE_TEST_SUITE_P(Transports, PollerTransportTest, testing::ValuesIn(allTransports),
                         testing::PrintToStringParamName());

TEST_P(PollerTransportTest, WakesTheOwnerAndClosesCleanly)
{
    {
        Poller poller(endpoints.Make(GetParam()), context);
        EXPECT_TRUE(WakesUp(poller));
    }
    EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(PollerTest, EachQueuedWakeUpIsSeenOnce)
{
    Poller poller(endpoints.Make(Transport::Inproc), context);
    for (int i = 0; i < 3; ++i)
        poller.awakePoller();

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(poller.poll(kExpectInput)) << "poll " << i;
        EXPECT_TRUE(poller.isAwakened()) << "poll " << i;
    }
    EXPECT_FALSE(poller.poll(kExpectNothing));
    EXPECT_FALSE(poller.isAwakened());
    EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(PollerTest, IsAwakenedBeforeAnyPollReadsNothing)
{
    Poller poller(endpoints.Make(Transport::Inproc), context);
    poller.awakePoller();

    EXPECT_FALSE(poller.isAwakened());
    ASSERT_TRUE(poller.poll(kExpectInput));
    EXPECT_TRUE(poller.isAwakened()) << "the wake-up is still there";
    EXPECT_FALSE(poller.poll(kExpectNothing));
}

TEST_F(PollerTest, OneWakeUpIsConsumedOnlyOnce)
{
    Poller poller(endpoints.Make(Transport::Inproc), context);
    poller.awakePoller();
    ASSERT_TRUE(poller.poll(kExpectInput));

    EXPECT_TRUE(poller.isAwakened());
    // The last poll still reports input, so this one waits out the receive timeout (100 ms) and finds
    // nothing. The bound is far below the timeout: only a look that does not wait falls short of it.
    const auto start = Clock::now();
    EXPECT_FALSE(poller.isAwakened());
    EXPECT_GE(Clock::now() - start, 50ms);
    EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(PollerTest, OwnerSocketInputIsReportedAndLeftInPlace)
{
    Poller poller(endpoints.Make(Transport::Inproc), context);
    const std::string endpoint = endpoints.Make(Transport::Inproc);
    Socket own = Bound(endpoint, "owner");
    Socket peer = Connected(endpoint, "peer");
    poller.add(*own, zmqpp::poller::poll_in);
    ASSERT_TRUE(peer->send(std::string("task")));

    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(poller.poll(kExpectInput)) << "round " << round;
        EXPECT_TRUE(poller.isAwakened(own.get())) << "round " << round;
        EXPECT_FALSE(poller.isAwakened()) << "round " << round;
    }
    EXPECT_EQ(ReadMessage(own, true), "task");
    EXPECT_FALSE(poller.poll(kExpectNothing));
    EXPECT_FALSE(poller.isAwakened(own.get()));
    EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(PollerTest, IsAwakenedForAnUnknownSocketThrows)
{
    Poller poller(endpoints.Make(Transport::Inproc), context);
    zmqpp::socket stranger(*context, zmqpp::socket_type::dealer);
    ASSERT_FALSE(poller.poll(kExpectNothing));

    try
    {
        poller.isAwakened(&stranger);
        FAIL() << "isAwakened returned";
    }
    catch (const zmqpp::exception & error)
    {
        EXPECT_STREQ(error.what(), "this socket is not represented within this poller");
    }
}

using PollerEndpointInUseTest = SocketTransportTest;

// ipc is left out: libzmq removes a stale socket file before binding, so a second bind takes the path over.
INSTANTIATE_TEST_SUITE_P(Transports, PollerEndpointInUseTest, testing::Values(Transport::Inproc, Transport::Tcp),
                         testing::PrintToStringParamName());

TEST_P(PollerEndpointInUseTest, SecondPollerOnTheEndpointThrowsAndTheFirstWorksOn)
{
    const std::string endpoint = endpoints.Make(GetParam());
    Poller first(endpoint, context);

    try
    {
        Poller second(endpoint, context);
        FAIL() << "the second Poller was built";
    }
    catch (const zmqpp::zmq_internal_exception & error)
    {
        EXPECT_EQ(error.zmq_error(), EADDRINUSE);
    }
    EXPECT_THAT(
        log.Lines(),
        ElementsAre(ErrorLine(
            "Wirekit.h", std::string("Failed to create socket event_sender. Error: ") + zmq_strerror(EADDRINUSE))));

    EXPECT_TRUE(WakesUp(first));
}

TEST_F(PollerTest, DestroyedRightAfterAWakeUp)
{
    {
        Poller poller(endpoints.Make(Transport::Inproc), context);
        poller.awakePoller();
    }
    EXPECT_THAT(log.Lines(), IsEmpty());
    EXPECT_EQ(context.use_count(), 1);
}

// The Poller shares the context it is given: handed the only reference it keeps the context until its
// sockets are closed, where releasing it at once would wait forever for those sockets.
TEST_F(PollerTest, KeepsTheContextUntilItsSocketsAreClosed)
{
    std::weak_ptr<zmqpp::context> watched = context;
    auto poller = std::make_unique<Poller>(endpoints.Make(Transport::Inproc), std::move(context));
    EXPECT_FALSE(watched.expired());

    poller->awakePoller();
    EXPECT_TRUE(poller->poll(kExpectInput));
    EXPECT_TRUE(poller->isAwakened());

    poller.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_THAT(log.Lines(), IsEmpty());
}

// Two waker threads, serialised by a mutex, wake the owner 10,000 times while it polls. Each wake-up
// is counted exactly once, and no poll outlasts its timeout by much. The wakers keep fewer wake-ups in
// flight than the channel's high-water marks hold, so none is dropped for a full queue.
TEST_F(PollerTest, WakeUpsFromOtherThreadsAreEachSeenExactlyOnce)
{
    constexpr int kWakers = 2;
    constexpr int kWakeUpsEach = 5000;
    constexpr int kInFlight = 500;
    constexpr long kPollTimeout = 200;

    Poller poller(endpoints.Make(Transport::Inproc), context);
    std::mutex wakerTurn;
    int sent = 0; // guarded by wakerTurn
    std::atomic<int> seen{0};
    std::atomic<int> finishedWakers{0};

    std::vector<std::thread> wakers;
    for (int w = 0; w < kWakers; ++w)
        wakers.emplace_back([&] {
            for (int i = 0; i < kWakeUpsEach; ++i)
            {
                std::lock_guard<std::mutex> turn(wakerTurn);
                while (sent - seen.load() >= kInFlight)
                    std::this_thread::yield();
                poller.awakePoller();
                ++sent;
            }
            ++finishedWakers;
        });

    Clock::duration longestWait{};
    for (;;)
    {
        const auto start = Clock::now();
        const bool input = poller.poll(kPollTimeout);
        const bool awakened = input && poller.isAwakened();
        longestWait = std::max(longestWait, Clock::now() - start);
        if (awakened)
            ++seen;
        else if (!input && finishedWakers.load() == kWakers)
            break;
    }
    for (auto & waker : wakers)
        waker.join();

    EXPECT_EQ(seen.load(), kWakers * kWakeUpsEach);
    EXPECT_LE(longestWait, std::chrono::milliseconds(kPollTimeout) + 2s);
    EXPECT_THAT(log.Lines(), IsEmpty());
}

} // namespace
