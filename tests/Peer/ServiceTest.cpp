// The service through a real router: answers and their error codes, the function list, handlers
// that run long or side by side.
#include "RouterFixture.h"
#include "support/Background.h"
#include "support/LogRecorder.h"
#include "support/TestEndpoints.h"

#include "IPC/Task/Task.h"
#include "IPC/Utils/Wirekit.h"
#include "Peer/ArgumentError.h"
#include "Peer/Client.h"
#include "Peer/ErrorAnswer.h"
#include "Peer/ErrorCodes.h"
#include "Peer/Service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Peer;
using namespace std::chrono_literals;
using Status = Outcome::Status;

namespace {

// The outcome of an asynchronous call that a stopping service must end well before its deadline.
Outcome Ended(std::future<Outcome> & call)
{
    if (call.wait_for(10s) != std::future_status::ready)
    {
        ADD_FAILURE() << "the call was left to its deadline";
        return Outcome{};
    }
    return call.get();
}

// Makes services that share the fixture's endpoint and check interval. They come back not yet
// running, because handlers can be added only before a service runs.
class PeerService : public RouterFixture
{
protected:
    std::unique_ptr<Service> MakeService(const std::string & name, std::size_t threads = 1)
    {
        return std::make_unique<Service>(PeerSettings(name), threads);
    }
};

TEST_F(PeerService, AnswersResultsAndNamesEachErrorByItsCode)
{
    StartRouter();
    auto service = MakeService("calc");
    service->Add("Add", [](std::int64_t a, std::int64_t b) { return a + b; });
    service->Add("Fail", []() -> std::int64_t { throw std::runtime_error("Fail always fails"); });
    service->Add("Reserve", [](const std::string & sku, int count) -> bool {
        if (count > 3)
            throw ErrorAnswer("out_of_stock", "3 " + sku + " left");
        return true;
    });
    service->Add("Who", [](const CallContext & call, const std::string & greeting) {
        return greeting + " " + call.caller + " (" + std::to_string(call.id.size()) + "-byte id)";
    });
    service->AddRaw("Concat", Signature{{"string..."}, {"string"}}, [](const TargetFunctionDesc & call) {
        std::string joined;
        for (std::size_t i = 0; i < call.paramTypes.size(); ++i)
        {
            if (call.paramTypes[i] != "string")
                throw ArgumentError("Concat takes strings only");
            joined += call.paramValues[i];
        }
        return Values::Of(joined);
    });
    const Background<Service> running(std::move(service));
    const Client client(PeerSettings("caller"));

    const struct
    {
        std::string function;
        Values arguments;
        Status status;
        std::string code;
        std::string reason;
        std::vector<std::string> results;
    } cases[] = {
        {"Add", Values::Of(2, 40), Status::Result, "", "", {"42"}},
        {"Concat", Values::Of("a", "b", "c"), Status::Result, "", "", {"abc"}},
        {"Add", Values::Of(1), Status::ErrorAnswer, "invalid_arguments", "Add takes 2 arguments", {}},
        {"Add",
         Values::Of(1, "2"),
         Status::ErrorAnswer,
         "invalid_arguments",
         "Add: argument 2 is of type 'string', expected int",
         {}},
        {"Add",
         Values{{"int", "int"}, {"12x", "1"}},
         Status::ErrorAnswer,
         "invalid_arguments",
         "Add: argument 1: '12x' is not an int",
         {}},
        {"Concat", Values::Of("a", 1), Status::ErrorAnswer, "invalid_arguments", "Concat takes strings only", {}},
        {"Fail", Values{}, Status::ErrorAnswer, "invocation_failed", "Fail always fails", {}},
        {"Nope", Values{}, Status::ErrorAnswer, "task_not_found", "calc has no function Nope", {}},
        {"Reserve", Values::Of("apple", 2), Status::Result, "", "", {"true"}},
        {"Reserve", Values::Of("apple", 4), Status::ErrorAnswer, "out_of_stock", "3 apple left", {}},
        {"Reserve",
         Values::Of("apple", std::int64_t{1} << 40),
         Status::ErrorAnswer,
         "invalid_arguments",
         "Reserve: argument 2: '1099511627776' is out of range for a 32-bit integer",
         {}},
        {"Who", Values::Of("hello"), Status::Result, "", "", {"hello caller (11-byte id)"}},
    };
    for (const auto & expected : cases)
    {
        const Outcome outcome = client.Call("calc", expected.function, expected.arguments, 20s);
        SCOPED_TRACE(expected.function + " -> " + outcome.ToString());
        EXPECT_EQ(outcome.status, expected.status);
        EXPECT_EQ(outcome.code, expected.code);
        EXPECT_THAT(outcome.reason, testing::HasSubstr(expected.reason));
        if (expected.status == Status::Result)
        {
            EXPECT_EQ(outcome.results.values, expected.results);
        }
    }

    const Outcome list = client.ListFunctions("calc", 20s);
    ASSERT_TRUE(list) << list.ToString();
    EXPECT_EQ(list.results.values,
              (std::vector<std::string>{"Add(int,int)->(int)", "Concat(string...)->(string)", "Fail()->(int)",
                                        "Reserve(string,int)->(bool)", "Who(string)->(string)"}));
}

TEST_F(PeerService, AHandlerTakingFiveCheckIntervalsKeepsItsServiceAMember)
{
    // This router drops a member silent for 3 x 200 ms; the handler takes 1 s.
    StartRouter({"--interval", std::to_string(peerInterval.count())});
    // With one handler thread the sleeping call occupies the thread that runs it, so the service
    // stays a member only if another thread keeps checking in meanwhile.
    auto service = MakeService("slow");
    service->Add("Sleep", [](std::int64_t milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return milliseconds;
    });
    const Background<Service> running(std::move(service));
    const Client client(PeerSettings("caller"));

    // The first call of an idle service, and one that comes in a stream of short calls (the thread
    // that stands in is already watching then, and no call wakes it).
    for (const int shortCalls : {0, 20})
    {
        // The first pass makes no short calls and so tests the idle service; the second sends 20
        // calls of Sleep(0) back to back just before the long one.
        for (int call = 0; call < shortCalls; ++call)
            ASSERT_TRUE(client.Call("slow", "Sleep", Values::Of(std::int64_t{0}), 20s));
        // 5 x 200 ms = 1000 ms, well past the 600 ms of silence after which this router drops a
        // member.
        const Outcome slept = client.Call("slow", "Sleep", Values::Of(5 * peerInterval.count()), 20s);
        ASSERT_TRUE(slept) << slept.ToString();
        EXPECT_EQ(slept.Get<std::int64_t>(), 5 * peerInterval.count());
    }
    // The member list alone would not do: a service that was dropped and had joined again could be
    // in it. The router's log is therefore searched for a drop as well.
    const Outcome members = client.Members(20s);
    ASSERT_TRUE(members) << members.ToString();
    EXPECT_THAT(members.results.values, testing::Contains("slow"));
    std::ifstream log(directory.File("router-1.log"));
    EXPECT_THAT(std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()),
                testing::Not(testing::HasSubstr("dropped slow")));
}

// Wait blocks until Release runs: only two handler threads answer both.
TEST_F(PeerService, HandlerThreadsServeCallsSideBySide)
{
    StartRouter();
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    // Two threads are the point of the test: with one, Wait would hold it and Release could not
    // run until Wait gave up.
    auto service = MakeService("pool", 2);
    service->Add("Wait", [&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a Release that runs first, since open is then already true and
        // there is no wait. If Release never runs, the wait ends after 20 s and returns false, so
        // the handler cannot block for good.
        return released.wait_for(lock, 20s, [&] { return open; });
    });
    service->Add("Release", [&] {
        {
            // The flag changes under the mutex, so the change cannot fall between the waiter's
            // look at open and its going to sleep, where the notification would be missed.
            const std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        released.notify_all();
    });
    const Background<Service> running(std::move(service));
    const Client client(PeerSettings("caller"));

    // The 30 s limit is longer than the handler's own 20 s, so a Wait that was never released
    // comes back as an answer of false and not as a timeout of the call.
    std::future<Outcome> waiting = client.CallAsync("pool", "Wait", Values{}, 30s);
    const Outcome release = client.Call("pool", "Release", Values{}, 30s);
    EXPECT_TRUE(release) << release.ToString();
    const Outcome waited = waiting.get();
    ASSERT_TRUE(waited) << waited.ToString();
    EXPECT_TRUE(waited.Get<bool>());
}

TEST_F(PeerService, PollServesOnTheCallersThread)
{
    StartRouter();
    Service service(PeerSettings("polled"));
    service.Add("Echo", [](const std::string & text) { return text; });
    const Client client(PeerSettings("caller"));
    // The call must be asynchronous: this thread is the one that serves it, and a blocking Call
    // here would wait for an answer that only the Poll below can produce.
    std::future<Outcome> echo = client.CallAsync("polled", "Echo", Values::Of("polled"), 20s);
    // 400 rounds of up to 50 ms make 20 s, the time limit of the call itself. Waiting 0 s on the
    // future only asks whether the answer is there.
    for (int round = 0; round < 400 && echo.wait_for(0s) != std::future_status::ready; ++round)
        service.Poll(50ms);
    const Outcome answer = echo.get();
    ASSERT_TRUE(answer) << answer.ToString();
    EXPECT_EQ(answer.Get<std::string>(), "polled");
}

// A Stop that comes while the thread in Run runs a call, before a handler thread would stand in for
// it: the service still stops and goes (it once spun with its lock held, and its destructor hung).
TEST_F(PeerService, StopsAndGoesWhenStoppedWhileACallRuns)
{
    StartRouter();
    // The two promises fix the order of events: started tells the test that the handler is
    // running, stopped lets the handler end. A promise can be set once, so Wait is good for a
    // single call.
    std::promise<void> started;
    std::promise<void> stopped;
    std::shared_future<void> stoppedSignal = stopped.get_future().share();
    auto service = MakeService("stopped");
    service->Add("Wait", [&started, stoppedSignal] {
        started.set_value();
        stoppedSignal.wait();
        return true;
    });
    // Moving the unique_ptr into Background leaves the Service at its address, so this reference
    // still reaches it, but only as long as running exists.
    Service & served = *service;
    auto running = std::make_unique<Background<Service>>(std::move(service));
    const Client client(PeerSettings("caller"));
    const std::future<Outcome> call = client.CallAsync("stopped", "Wait", Values{}, 20s);
    ASSERT_EQ(started.get_future().wait_for(20s), std::future_status::ready) << "the call never ran";
    // Stop has to return while the handler is still blocked, because this same thread releases the
    // handler only afterwards.
    served.Stop();
    // The call ends after the time a handler thread would have stood in at, had no Stop come.
    std::this_thread::sleep_for(50ms);
    stopped.set_value();

    // Destroyed on a thread of its own, so that a hang fails this test instead of the whole run.
    std::promise<void> gone;
    std::future<void> goneSignal = gone.get_future();
    // The lambda is mutable because it resets and sets what it captured by move. The thread is
    // detached, since joining it would hang along with the destructor it is there to watch.
    std::thread([running = std::move(running), gone = std::move(gone)]() mutable {
        running.reset();
        gone.set_value();
    }).detach();
    EXPECT_EQ(goneSignal.wait_for(10s), std::future_status::ready) << "the stopped service did not go";
}

// Calls taken in while the thread in Run runs another are run by a handler thread once Run returns:
// a Stop loses none of them.
// Stop lets the running handler finish and send its answer; the calls taken and not started are
// answered service_stopping at once, not left to their deadlines.
TEST_F(PeerService, AStopAnswersTheRunningCallAndRefusesTheWaitingOnes)
{
    StartRouter();
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Service service(PeerSettings("stopping"));
    service.Add("Wait", [&started, released] {
        started.set_value();
        released.wait();
        return true;
    });
    service.Add("Echo", [](const std::string & text) { return text; });
    std::thread running([&service] { service.Run(); });
    const Client client(PeerSettings("caller"));
    std::future<Outcome> waiting = client.CallAsync("stopping", "Wait", Values{}, 20s);
    ASSERT_EQ(started.get_future().wait_for(20s), std::future_status::ready) << "the call never ran";
    std::vector<std::future<Outcome>> echoes;
    for (const char * text : {"one", "two"})
        echoes.push_back(client.CallAsync("stopping", "Echo", Values::Of(std::string(text)), 20s));
    // Long past the moment the thread in Run stands in for the busy handler thread and takes them in.
    std::this_thread::sleep_for(1s);
    service.Stop();
    for (std::future<Outcome> & echo : echoes)
    {
        const Outcome answer = Ended(echo);
        EXPECT_EQ(answer.code, ErrorCodes::serviceStopping) << answer.ToString();
        EXPECT_THAT(answer.reason, testing::HasSubstr("did not run"));
    }
    release.set_value();
    running.join();
    const Outcome answer = Ended(waiting);
    EXPECT_TRUE(answer) << answer.ToString();
    EXPECT_EQ(service.GetCounters().stoppingAnswers, 2U);
}

// SIGTERM in the middle of a call, with no signal handling of the program's own: the running call is
// answered with its result, the one behind it service_stopping, and RunUntilSignalled returns.
TEST_F(PeerService, RunUntilSignalledAnswersWhatItTookOnSigterm)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no SIGTERM between processes, and Wine gives a test no console to send Ctrl+Break to";
#endif
    StartRouter();
    std::promise<void> started;
    Service service(PeerSettings("signalled"));
    service.Add("Sleep", [&started](std::int64_t milliseconds) {
        started.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return milliseconds;
    });
    std::promise<void> returned;
    std::thread running([&service, &returned] {
        service.RunUntilSignalled();
        returned.set_value();
    });
    const Client client(PeerSettings("caller"));
    std::future<Outcome> sleeping = client.CallAsync("signalled", "Sleep", Values::Of(500), 20s);
    ASSERT_EQ(started.get_future().wait_for(20s), std::future_status::ready) << "the call never ran";
    std::future<Outcome> queued = client.CallAsync("signalled", "Sleep", Values::Of(1), 20s);
    std::this_thread::sleep_for(100ms);
#if !defined(_WIN32)
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
#endif
    ASSERT_EQ(returned.get_future().wait_for(10s), std::future_status::ready) << "SIGTERM did not stop the service";
    running.join();
    EXPECT_EQ(Ended(sleeping).results.values, std::vector<std::string>{"500"});
    EXPECT_EQ(Ended(queued).code, ErrorCodes::serviceStopping);
}

// Handlers that never return: Run still returns within the drain time, their calls are answered as
// stopped while they ran, the call behind them as not run, and the destructor does not wait either.
TEST_F(PeerService, RunAndTheDestructorReturnWithinTheDrainTimeWhenHandlersNeverReturn)
{
    StartRouter();
    // One context for both rounds: the first round's service ends on its stuck handler's thread while
    // the second starts, and libzmq's first and last contexts set up and tear down libpgm's globals
    // without a lock between them.
    const auto context = std::make_shared<zmqpp::context>();
    for (const std::size_t threads : {1, 2})
    {
        SCOPED_TRACE(std::to_string(threads) + " handler threads");
        const std::string name = "stuck-" + std::to_string(threads);
        Settings settings = PeerSettings(name);
        settings.drainTime = 300ms;
        settings.context = context;
        auto service = std::make_unique<Service>(settings, threads);
        // Never set nor destroyed: a stuck handler's thread that returned while the test's process
        // exits would meet the statics that exit destroys.
        static std::promise<void> * const never = new std::promise<void>;
        static const std::shared_future<void> released = never->get_future().share();
        auto started = std::make_shared<std::atomic<std::size_t>>(0);
        service->Add("Hang", [started] {
            ++*started;
            released.wait();
            return true;
        });
        std::promise<void> returned;
        std::thread running([&service, &returned] {
            service->Run();
            returned.set_value();
        });
        const Client client(PeerSettings("caller-" + std::to_string(threads)));
        std::vector<std::future<Outcome>> hanging;
        for (std::size_t i = 0; i < threads; ++i)
            hanging.push_back(client.CallAsync(name, "Hang", Values{}, 20s));
        for (int wait = 0; wait < 2000 && *started < threads; ++wait)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(*started, threads) << "the calls never ran";
        std::future<Outcome> queued = client.CallAsync(name, "Hang", Values{}, 20s);
        // Long past the moment the thread in Run stands in for the busy handler threads and takes it in.
        std::this_thread::sleep_for(500ms);

        service->Stop();
        EXPECT_EQ(returned.get_future().wait_for(10s), std::future_status::ready)
            << "Run waited for a handler that never returns";
        running.join();
        for (std::future<Outcome> & call : hanging)
        {
            const Outcome answer = Ended(call);
            EXPECT_EQ(answer.code, ErrorCodes::invocationFailed) << answer.ToString();
            EXPECT_THAT(answer.reason, testing::HasSubstr("stopped while Hang ran"));
        }
        EXPECT_EQ(Ended(queued).code, ErrorCodes::serviceStopping);
        EXPECT_EQ(service->GetCounters().overdueCalls, threads);

        std::future<void> destroyed = std::async(std::launch::async, [&service] { service.reset(); });
        EXPECT_EQ(destroyed.wait_for(10s), std::future_status::ready) << "the destructor waited for the handlers";
    }
}

// A stand-in router on a raw ROUTER socket hands the service texts that a real router would never
// forward: each is logged with its reason and dropped, and the service still answers the next call.
TEST_F(PeerService, MalformedTextsAreLoggedWithTheirReasonAndDropped)
{
    // The context is declared before the socket made in it, so it is destroyed after it.
    zmqpp::context context;
    auto router = Wirekit::CreateSocket<Wirekit::Attach::Bind>(endpoint, "router", zmqpp::socket_type::router, context);
    auto service = MakeService("svc");
    service->Add("Echo", [](const std::string & text) { return text; });
    // Recording begins before the service runs, so no warning of its can be missed.
    const LogRecorder log;
    const Background<Service> running(std::move(service));

    // The next two-frame message, waiting up to 100 receive timeouts of 100 ms.
    const auto receive = [&router] {
        zmqpp::message message;
        for (int attempt = 0; attempt < 100; ++attempt)
            if (router->receive(message) && message.parts() == 2)
                return message;
        // An empty message has no parts; callers tell it from a received one by the count of two.
        return zmqpp::message();
    };
    const zmqpp::message hello = receive();
    ASSERT_EQ(hello.parts(), 2U) << "no Hello came";
    // A ROUTER socket puts the sender's identity in front of what it receives, and sends to the
    // peer that the first frame names. Keeping this frame is what lets send reach the service.
    const std::string connection = hello.get(0);
    const Task helloTask(hello.get(1));
    ASSERT_EQ(helloTask.GetType(), TaskDetails::Hello);
    Task online(TaskDetails::RouterOnline, "router", "svc", helloTask.GetVersion());
    online.SetId(helloTask.GetId());
    const auto send = [&](const std::string & text) {
        zmqpp::message message;
        message << connection << text;
        ASSERT_TRUE(router->send(message));
    };
    send(online.ToJsonString());

    Task call(TaskDetails::QueryResult, "caller", "svc", helloTask.GetVersion());
    call.SetFunction("Echo", {"string"}, {"still here"});
    call.SetQueryResultNeeded(true);
    // A copy of the good call that differs in its kind alone, so nothing else can be the reason
    // for dropping it.
    Task unknownKind(call);
    unknownKind.SetType(static_cast<TaskDetails::Type>(9));
    const struct
    {
        std::string text;
        std::string reason;
    } malformed[] = {
        {"not json", "svc dropped a task: malformed JSON"},
        {"[1]", "svc dropped a task: not a JSON object but"},
        {R"({"task_key_type":5})", "svc dropped a task: missing key task_key_sender"},
        {unknownKind.ToJsonString(), "svc dropped a task: unknown kind 9"},
        // A peer's text in the reason cannot start a log line of its own.
        {R"({"task_key_type":5,"task_key_sender":"x","task_key_target":"svc","task_key_id":"1",)"
         R"("task_key_version":"1.0\nI1224 forged"})",
         "svc dropped a task: malformed field: "},
    };
    // The malformed texts all go ahead of the good call on one connection, which keeps their
    // order. Once the call is answered, the service has got past each of them and the log can be
    // examined.
    for (const auto & text : malformed)
        send(text.text);
    send(call.ToJsonString());

    std::optional<Task> answer;
    // Tasks of other kinds that the service sends are read past. The loop also ends when receive
    // gives up, which leaves answer empty for the assertion below.
    for (zmqpp::message message = receive(); message.parts() == 2 && !answer; message = receive())
        if (const Task received(message.get(1)); received.GetType() == TaskDetails::QueryResult)
            answer = received;
    ASSERT_TRUE(answer) << "the service did not answer after the malformed texts";
    EXPECT_EQ(answer->GetId(), call.GetId());
    EXPECT_EQ(answer->GetTargetFunction().paramValues, std::vector<std::string>{"still here"});
    for (const auto & text : malformed)
        EXPECT_EQ(log.Matching(text.reason, google::GLOG_WARNING).size(), 1U) << text.reason;
    // The JSON escape \n is parsed into a real line feed, byte 0x0A, which the log must show as
    // the four characters \x0a. The forged text then stays inside the one warning about its task.
    EXPECT_THAT(log.Matching("forged", google::GLOG_WARNING),
                testing::AllOf(testing::SizeIs(1), testing::Each(testing::HasSubstr("\\x0aI1224 forged"))));
    Wirekit::CloseSocket(router, endpoint);
}

TEST(PeerServiceSettings, RefusesWhatCannotWork)
{
    // Where no router listens: the service only connects.
    TestEndpoints endpoints;
    Settings settings;
    settings.routerEndpoint = endpoints.Make(localTransport);
    EXPECT_THAT([&] { Service service(settings); },
                testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr("Settings::name is empty")));
    settings.name = "svc";
    EXPECT_THAT([&] { Service service(settings, 0); },
                testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr("at least one handler thread")));
    settings.checkInterval = 0ms;
    EXPECT_THAT([&] { Service service(settings); },
                testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr("Settings::checkInterval is 0 ms")));
    settings.checkInterval = 1s;
    const struct
    {
        void (*change)(Settings &);
        const char * message;
    } ranges[] = {
        {[](Settings & s) { s.answerKeepTime = 0ms; }, "Settings::answerKeepTime is 0 ms, expected 1 to 86400000"},
        {[](Settings & s) { s.answerCacheEntries = 0; }, "Settings::answerCacheEntries is 0"},
        {[](Settings & s) { s.answerCacheBytes = s.maxTaskSize - 1; }, "expected at least Settings::maxTaskSize"},
        {[](Settings & s) { s.drainTime = -1ms; }, "Settings::drainTime is -1 ms, expected 0 to 3600000"},
    };
    for (const auto & range : ranges)
    {
        Settings changed = settings;
        range.change(changed);
        EXPECT_THAT([&] { Service service(changed); },
                    testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr(range.message)));
    }
    Service service(settings);
    EXPECT_THAT(
        [&] {
            service.AddRaw(std::string(listFunctionsName), {}, [](const TargetFunctionDesc &) { return Values{}; });
        },
        testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr("cannot name a handler")));
    service.Poll(0ms);
    EXPECT_THAT([&] { service.Add("Late", [] {}); },
                testing::ThrowsMessage<std::logic_error>(testing::HasSubstr("before the service runs")));
}

// Poll for the longest timeout there is serves until Stop: the deadline saturates, where adding it to
// the clock overflowed and Poll returned at once.
TEST(PeerServicePoll, ATimeoutOfAnyLengthServesUntilStop)
{
    // Where no router listens: the service only connects.
    TestEndpoints endpoints;
    Settings settings;
    settings.routerEndpoint = endpoints.Make(localTransport);
    settings.name = "svc";
    Service service(settings);
    std::future<void> polled = std::async(std::launch::async,
                                          [&service] { service.Poll(std::chrono::milliseconds::max()); });
    EXPECT_EQ(polled.wait_for(200ms), std::future_status::timeout) << "Poll returned before its timeout";
    service.Stop();
    EXPECT_EQ(polled.wait_for(10s), std::future_status::ready) << "Stop did not end Poll";
}

} // namespace
