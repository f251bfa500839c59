// The client under hostile input: what a member or a hostile router sends, however much of it, keeps
// no honest call past its deadline and grows the client's memory only to its input budget; calls
// beyond the cap end at once.
#include "RouterFixture.h"
#include "support/AddressSanitizer.h"
#include "support/Background.h"

#include "IPC/Task/Task.h"
#include "Peer/Client.h"
#include "Peer/Service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Peer;
using namespace std::chrono_literals;
using Status = Outcome::Status;
using Clock = std::chrono::steady_clock;

#ifdef TANDREL_ADDRESS_SANITIZER
// An instrumented process keeps up to 256 MiB of freed memory in quarantine before reusing it; with a
// small quarantine its peak stays close to that of a plain build, which the memory bound is made for.
// ASAN_OPTIONS from the environment still override it.
extern "C" const char * __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

namespace {

const ApiVersion version(1, 0, 0, 0, "tandrel");
constexpr std::size_t maxTaskSize = std::size_t{1} << 20;
// The most a 500 ms call may take to end during a flood, even in a loaded sanitizer build; without
// the rounds, a flood kept one 9.7 s and another forever.
constexpr auto deadlineAndMargin = 2000ms;

// The frames of one message.
using Message = std::vector<std::string>;

// A one-way task from the member flooder to client, padded to about size bytes: it fits no call.
std::string StrayTask(const std::string & client, std::size_t size = 0)
{
    Task task(TaskDetails::QueryResult, "flooder", client, version);
    task.SetFunction("Echo", {"string"}, {std::string(size, 'x')});
    return task.ToJsonString();
}

// A send that times out, or finds the peer gone (ZMQ_ROUTER_MANDATORY), is let go: a flood goes on.
void Send(zmqpp::socket & socket, zmqpp::message & frames)
{
    try
    {
        socket.send(frames);
    }
    catch (const zmqpp::exception &)
    {
        std::this_thread::sleep_for(1ms);
    }
}

// A one-way task with as many values as fit: slow to read.
std::string ManyValues(const std::string & client)
{
    Task task(TaskDetails::QueryResult, "flooder", client, version);
    const std::size_t count = maxTaskSize / 64;
    task.SetFunction("Echo", std::vector<std::string>(count, "int"), std::vector<std::string>(count, "1"));
    return task.ToJsonString();
}

// Sends message over and over, as fast as socket takes it (whose sends must time out), on a thread of
// its own until it goes.
class Flood
{
public:
    Flood(zmqpp::socket & socket, Message message)
        : m_thread([this, &socket, message = std::move(message)] {
            while (!m_stop)
            {
                zmqpp::message frames;
                for (const std::string & frame : message)
                    frames << frame;
                Send(socket, frames);
            }
        })
    {
    }
    ~Flood()
    {
        m_stop = true;
        m_thread.join();
    }

    Flood(const Flood &) = delete;
    Flood & operator=(const Flood &) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A stand-in for the router on a ROUTER socket of its own: it takes the first Hello (so that the
// client is Ready and sends its calls), answers nothing else, and then floods the client with message.
class HostileRouter
{
public:
    HostileRouter(const zmqpp::context & context, const std::string & endpoint, Message message)
        : m_socket(context, zmqpp::socket_type::router)
    {
        // Only what the client takes in waits, not a queue on this side.
        m_socket.set(zmqpp::socket_option::send_high_water_mark, 2);
        m_socket.set(zmqpp::socket_option::router_mandatory, true);
        m_socket.set(zmqpp::socket_option::send_timeout, 100);
        m_socket.set(zmqpp::socket_option::receive_timeout, 100);
        m_socket.bind(endpoint);
        m_flood = std::async(std::launch::async, [this, message = std::move(message)] { Run(message); });
    }
    ~HostileRouter()
    {
        m_stop = true;
        m_flood.get();
    }

    HostileRouter(const HostileRouter &) = delete;
    HostileRouter & operator=(const HostileRouter &) = delete;

private:
    void Run(const Message & message)
    {
        zmqpp::message hello;
        while (!m_stop &&
               (!m_socket.receive(hello) || hello.parts() != 2 || Task(hello.get(1)).GetType() != TaskDetails::Hello))
            ;
        if (m_stop)
            return;
        const Task call(hello.get(1));
        Task online(TaskDetails::RouterOnline, "router", call.GetSender(), version);
        online.SetId(call.GetId());
        online.SetRouterSupportedVersions({version});
        zmqpp::message answer;
        answer << hello.get(0) << online.ToJsonString();
        m_socket.send(answer);
        Message addressed{hello.get(0)};
        addressed.insert(addressed.end(), message.begin(), message.end());
        while (!m_stop)
        {
            zmqpp::message frames;
            for (const std::string & frame : addressed)
                frames << frame;
            Send(m_socket, frames);
        }
    }

    zmqpp::socket m_socket;
    std::atomic<bool> m_stop{false};
    std::future<void> m_flood;
};

// A field of this process's /proc status in KiB (VmHWM: the peak resident memory).
long StatusKiB(const std::string & field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

class PeerFlood : public RouterFixture
{
protected:
    std::unique_ptr<Background<Service>> RunEchoService()
    {
        auto service = std::make_unique<Service>(PeerSettings("echo"));
        service->Add("Echo", [](const std::string & text) { return text; });
        return std::make_unique<Background<Service>>(std::move(service));
    }

    // A member "flooder" of the router, on a DEALER socket that sends without waiting.
    std::unique_ptr<zmqpp::socket> JoinAsFlooder()
    {
        auto socket = std::make_unique<zmqpp::socket>(context, zmqpp::socket_type::dealer);
        socket->set(zmqpp::socket_option::linger, 0);
        socket->set(zmqpp::socket_option::receive_timeout, 10000);
        socket->set(zmqpp::socket_option::send_timeout, 100);
        socket->connect(endpoint);
        Task hello(TaskDetails::Hello, "flooder", "router", version);
        hello.SetPeerSupportedVersions({version});
        socket->send(hello.ToJsonString());
        std::string answer;
        EXPECT_TRUE(socket->receive(answer)) << "the router did not answer the flooder's Hello";
        EXPECT_EQ(Task(answer).GetType(), TaskDetails::RouterOnline) << answer;
        return socket;
    }

    struct Calls
    {
        Clock::duration longest{};
        std::vector<Outcome> outcomes;
    };

    // For about a second, an asynchronous call and a blocking one at a time to echo, each with a 500 ms
    // deadline: the longest any took to end, and how they ended.
    static Calls CallThroughFlood(const Client & client)
    {
        Calls calls;
        const Clock::time_point end = Clock::now() + 1s;
        while (Clock::now() < end)
        {
            const Clock::time_point start = Clock::now();
            std::future<Outcome> async = client.CallAsync("echo", "Echo", Values::Of(std::string("async")), 500ms);
            calls.outcomes.push_back(client.Call("echo", "Echo", Values::Of(std::string("blocking")), 500ms));
            calls.longest = std::max(calls.longest, Clock::now() - start);
            if (async.wait_for(10s) == std::future_status::ready)
                calls.outcomes.push_back(async.get());
            calls.longest = std::max(calls.longest, Clock::now() - start);
        }
        return calls;
    }

    zmqpp::context context;
};

// A flood that runs beside an honest caller, and the counter of what the client dropped of it.
struct FloodCase
{
    const char * name;
    // Through the router from a member (and the calls are answered), else from a hostile router.
    bool fromMember;
    std::function<Message(const std::string & client)> message;
    std::uint64_t Client::Counters::*dropped;
};

void PrintTo(const FloodCase & flood, std::ostream * out) { *out << flood.name; }

class PeerFloods : public PeerFlood, public testing::WithParamInterface<FloodCase>
{
};

TEST_P(PeerFloods, CallsEndByTheirDeadline)
{
    const FloodCase & flood = GetParam();
    Settings settings = PeerSettings("caller");
    const Message message = flood.message(settings.name);
    std::unique_ptr<HostileRouter> hostile;
    std::unique_ptr<Background<Service>> echo;
    std::unique_ptr<zmqpp::socket> flooder;
    if (flood.fromMember)
    {
        StartRouter();
        echo = RunEchoService();
        flooder = JoinAsFlooder();
    }
    else
    {
        settings.routerEndpoint = LocalEndpoint("hostile");
        hostile = std::make_unique<HostileRouter>(context, settings.routerEndpoint, message);
    }
    const Client caller(settings);
    ASSERT_TRUE(caller.WaitUntilReady(Clock::now() + 10s));
    std::optional<Flood> flooding;
    if (flooder)
        flooding.emplace(*flooder, message);

    const Calls calls = CallThroughFlood(caller);
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(calls.longest).count(), deadlineAndMargin.count())
        << "ms";
    // Through a member's flood the answers come (unless the flood ahead of them in the router's queue
    // takes longer to read than the deadline); the hostile router answers no call.
    const testing::Matcher<Status> expected = flood.fromMember
        ? testing::Matcher<Status>(testing::AnyOf(Status::Result, Status::DeadlinePassed))
        : testing::Matcher<Status>(Status::DeadlinePassed);
    for (const Outcome & outcome : calls.outcomes)
        EXPECT_THAT(outcome.status, expected) << outcome.ToString();
    EXPECT_GT(caller.GetCounters().*flood.dropped, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, PeerFloods,
    testing::Values(
        FloodCase{"StrayOneWayTasks", true, [](const std::string & client) { return Message{StrayTask(client)}; },
                  &Client::Counters::strayAnswers},
        FloodCase{"NearMaximumTasks", true,
                  [](const std::string & client) { return Message{StrayTask(client, maxTaskSize - 1024)}; },
                  &Client::Counters::strayAnswers},
        // Slower to read than to send: the flood never lets up.
        FloodCase{"TasksOfManyValues", true, [](const std::string & client) { return Message{ManyValues(client)}; },
                  &Client::Counters::strayAnswers},
        FloodCase{"TasksOfManyValuesFromTheRouter", false,
                  [](const std::string & client) { return Message{ManyValues(client)}; },
                  &Client::Counters::strayAnswers},
        FloodCase{"GarbageFrames", false, [](const std::string &) { return Message{"{\"not\": \"a task\""}; },
                  &Client::Counters::malformedTexts},
        FloodCase{"NearMaximumGarbageFrames", false,
                  [](const std::string &) { return Message{std::string(maxTaskSize - 16, '[')}; },
                  &Client::Counters::malformedTexts},
        FloodCase{"MultiFrameMessages", false,
                  [](const std::string & client) {
                      return Message{StrayTask(client), StrayTask(client)};
                  },
                  &Client::Counters::multiFrameMessages}),
    [](const testing::TestParamInfo<FloodCase> & info) { return std::string(info.param.name); });

// The client's thread is held in a callback while a hostile router sends the longest texts as fast as
// they go: what waits for it stays within the input budget (64 MiB of them by default; without one,
// ZeroMQ took in a thousand, a gigabyte).
TEST_F(PeerFlood, InputThatWaitsStaysWithinTheBudget)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the peak resident memory is read from /proc/self/status, which Windows has not";
#endif
    Settings settings = PeerSettings("caller");
    settings.routerEndpoint = LocalEndpoint("hostile");
    const long before = StatusKiB("VmHWM");
    const HostileRouter hostile(context, settings.routerEndpoint, {std::string(maxTaskSize - 16, 'x')});
    const Client caller(settings);
    ASSERT_TRUE(caller.WaitUntilReady(Clock::now() + 10s));
    std::promise<void> slept;
    caller.CallAsync("nobody", "Echo", Values{}, 10ms, [&slept](const Outcome &) {
        std::this_thread::sleep_for(2s);
        slept.set_value();
    });
    slept.get_future().wait();
    // Then it reads what waits, and more.
    const Clock::time_point giveUp = Clock::now() + 10s;
    while (caller.GetCounters().malformedTexts <= 64 && Clock::now() < giveUp)
        std::this_thread::sleep_for(10ms);
    EXPECT_GT(caller.GetCounters().malformedTexts, 64U);
    const long grown = StatusKiB("VmHWM") - before;
    EXPECT_LT(grown, 256 * 1024) << "KiB";
}

TEST_F(PeerFlood, CallsBeyondTheCapEndAtOnceWithTooManyCalls)
{
    StartRouter();
    Settings settings = PeerSettings("caller");
    settings.maxCallsInFlight = 3;
    const Client caller(settings);
    ASSERT_TRUE(caller.WaitUntilReady(Clock::now() + 10s));
    // Calls to a member that is not there wait for it until their deadline.
    std::vector<std::future<Outcome>> inFlight;
    for (std::size_t call = 0; call < settings.maxCallsInFlight; ++call)
        inFlight.push_back(caller.CallAsync("absent", "Echo", Values{}, 1s));

    // Without the cap, each would wait for its 20 s deadline.
    const auto refused = [](const Outcome & outcome) {
        EXPECT_EQ(outcome.status, Status::TooManyCalls) << outcome.ToString();
        EXPECT_THAT(outcome.reason, testing::HasSubstr("Settings::maxCallsInFlight (3)"));
    };
    refused(caller.Call("absent", "Echo", Values{}, 20s));
    std::future<Outcome> future = caller.CallAsync("absent", "Echo", Values{}, 20s);
    ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
    refused(future.get());
    std::promise<Outcome> called;
    caller.CallAsync("absent", "Echo", Values{}, 20s,
                     [&called](Outcome outcome) { called.set_value(std::move(outcome)); });
    std::future<Outcome> callback = called.get_future();
    ASSERT_EQ(callback.wait_for(2s), std::future_status::ready);
    refused(callback.get());

    // Once the calls in flight end, the next is taken again.
    for (std::future<Outcome> & call : inFlight)
        EXPECT_EQ(call.get().status, Status::DeadlinePassed);
    EXPECT_EQ(caller.Call("absent", "Echo", Values{}, 200ms).status, Status::DeadlinePassed);
}

TEST_F(PeerFlood, BoundsOutOfRangeAreRefusedByName)
{
    struct Case
    {
        std::function<void(Settings &)> change;
        const char * message;
    };
    const Case cases[] = {
        {[](Settings & s) { s.inputBytes = s.maxTaskSize - 1; }, "Settings::inputBytes is 1048575 bytes"},
        {[](Settings & s) { s.maxCallsInFlight = 0; }, "Settings::maxCallsInFlight is 0"},
    };
    for (const Case & c : cases)
    {
        Settings settings = PeerSettings("caller");
        c.change(settings);
        EXPECT_THAT([&settings] { const Client client(settings); },
                    testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr(c.message)));
    }
}

} // namespace
