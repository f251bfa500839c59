// The service through a real router: answers and their error codes, the function list, handlers
// that run long or side by side.
#include "Background.h"
#include "RouterFixture.h"

#include "Peer/ArgumentError.h"
#include "Peer/Client.h"
#include "Peer/ErrorCodes.h"
#include "Peer/Service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Peer;
using namespace std::chrono_literals;
using Status = Outcome::Status;

namespace {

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
        {"Add", Values::Of(1, "2"), Status::ErrorAnswer, "invalid_arguments",
         "Add: argument 2 is of type 'string', expected int", {}},
        {"Add", Values{{"int", "int"}, {"12x", "1"}}, Status::ErrorAnswer, "invalid_arguments",
         "Add: argument 1: '12x' is not an int", {}},
        {"Concat", Values::Of("a", 1), Status::ErrorAnswer, "invalid_arguments", "Concat takes strings only", {}},
        {"Fail", Values{}, Status::ErrorAnswer, "invocation_failed", "Fail always fails", {}},
        {"Nope", Values{}, Status::ErrorAnswer, "task_not_found", "calc has no function Nope", {}},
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
    EXPECT_EQ(list.results.values, (std::vector<std::string>{"Add(int,int)->(int)", "Concat(string...)->(string)",
                                                              "Fail()->(int)"}));
}

TEST_F(PeerService, AHandlerTakingFiveCheckIntervalsKeepsItsServiceAMember)
{
    // This router drops a member silent for 3 x 200 ms; the handler takes 1 s.
    StartRouter({"--interval", std::to_string(peerInterval.count())});
    auto service = MakeService("slow");
    service->Add("Sleep", [](std::int64_t milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return milliseconds;
    });
    const Background<Service> running(std::move(service));
    const Client client(PeerSettings("caller"));

    const Outcome slept = client.Call("slow", "Sleep", Values::Of(5 * peerInterval.count()), 20s);
    ASSERT_TRUE(slept) << slept.ToString();
    EXPECT_EQ(slept.Get<std::int64_t>(), 5 * peerInterval.count());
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
    auto service = MakeService("pool", 2);
    service->Add("Wait", [&] {
        std::unique_lock<std::mutex> lock(mutex);
        return released.wait_for(lock, 20s, [&] { return open; });
    });
    service->Add("Release", [&] {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        released.notify_all();
    });
    const Background<Service> running(std::move(service));
    const Client client(PeerSettings("caller"));

    std::future<Outcome> waiting = client.CallAsync("pool", "Wait", Values{}, 30s);
    const Outcome release = client.Call("pool", "Release", Values{}, 30s);
    EXPECT_TRUE(release) << release.ToString();
    const Outcome waited = waiting.get();
    ASSERT_TRUE(waited) << waited.ToString();
    EXPECT_TRUE(waited.Get<bool>());
}

TEST(PeerServiceSettings, RefusesWhatCannotWork)
{
    Settings settings;
    settings.routerEndpoint = "ipc:///tmp/tandrel-peer-unused";
    EXPECT_THAT([&] { Service service(settings); },
                testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr("Settings::name is empty")));
    settings.name = "svc";
    EXPECT_THAT([&] { Service service(settings, 0); },
                testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr("at least one handler thread")));
    settings.checkInterval = 0ms;
    EXPECT_THAT([&] { Service service(settings); },
                testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr("Settings::checkInterval is 0 ms")));
    settings.checkInterval = 1s;
    Service service(settings);
    EXPECT_THAT([&] { service.AddRaw(std::string(listFunctionsName), {}, [](const TargetFunctionDesc &) { return Values{}; }); },
                testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr("cannot name a handler")));
    service.Poll(0ms);
    EXPECT_THAT([&] { service.Add("Late", [] {}); },
                testing::ThrowsMessage<std::logic_error>(testing::HasSubstr("before the service runs")));
}

} // namespace
