// The demonstration service behind a real router: answers, error answers, and calls that want none.
#include "support/Background.h"
#include "support/RawPeer.h"
#include "support/TempDirectory.h"

#include "Peer/ErrorCodes.h"
#include "Peer/Service.h"
#include "Router/Router.h"
#include "common/Defaults.h"
#include "worker/DemoFunctions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Tools;
using namespace std::chrono_literals;
using testing::ElementsAre;

namespace {

// Each test sends hand-built tasks from a raw peer and checks the reply field by field. SetUp
// starts the router, then the service, then the caller, and polls the router's member list so that
// calls don't start before the worker has joined. MakeCall only builds a task; Answer sends it and
// takes the next task received as its reply, so no other reply may be outstanding at that point.
// Router, worker and caller share one context.
class WorkerCalls : public testing::Test
{
protected:
    void SetUp() override
    {
        Router::Settings settings;
        settings.endpoint = directory.Endpoint("router");
        // The raw caller never checks in, so it must not be dropped for silence during the test.
        settings.checkInterval = 600s;
        router.emplace(std::make_unique<Router>(context, settings));

        Peer::Settings peer;
        peer.routerEndpoint = settings.endpoint;
        peer.name = "worker";
        peer.context = context;
        auto served = std::make_unique<Peer::Service>(peer);
        // The functions are added while served still owns the service; the move below leaves it
        // null.
        AddDemoFunctions(*served);
        worker.emplace(std::move(served));

        caller.emplace(*context, settings.endpoint, "caller");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a caller
        // that was refused.
        ASSERT_FALSE(caller->Hello({Defaults::Version()}).HasError());
        // The worker's Hello may still be on its way.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // One probe can itself wait 10 s for its answer, so the loop may end later than the
        // deadline.
        while (!WorkerIsMember() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    }

    bool WorkerIsMember()
    {
        const Task request = caller->MakeTask(TaskDetails::RequestMembers, "router", Defaults::Version());
        caller->Send(request);
        const std::optional<Task> answer = caller->Receive(10s);
        // No answer counts as an empty list, which makes the loop in SetUp ask again.
        const std::vector<std::string> members = answer ? answer->GetMembersList() : std::vector<std::string>();
        return std::find(members.begin(), members.end(), "worker") != members.end();
    }

    // Types and values pair up by position. With queryResult false no reply comes, so such a call
    // goes to Send, not to Answer.
    Task MakeCall(const std::string & function, const std::vector<std::string> & types,
                  const std::vector<std::string> & values, bool queryResult = true)
    {
        Task call = caller->MakeTask(TaskDetails::QueryResult, "worker", Defaults::Version());
        call.SetFunction(function, types, values);
        call.SetQueryResultNeeded(queryResult);
        return call;
    }

    Task Answer(const Task & call)
    {
        caller->Send(call);
        const std::optional<Task> answer = caller->Receive(10s);
        if (!answer)
        {
            // A function that returns a value cannot use ASSERT macros; the failure is recorded
            // and the call itself handed back so the test can go on.
            ADD_FAILURE() << "no answer to " << call.ToString();
            return call;
        }
        EXPECT_EQ(answer->GetId(), call.GetId());
        EXPECT_EQ(answer->GetType(), TaskDetails::QueryResult);
        // Sender and target are those of the call, swapped.
        EXPECT_EQ(answer->GetSender(), "worker");
        EXPECT_EQ(answer->GetTarget(), "caller");
        EXPECT_EQ(answer->GetVersion(), call.GetVersion());
        return *answer;
    }

    // Members are destroyed in reverse order: caller, worker and router go before the context and
    // the directory that named their endpoint.
    TempDirectory directory;
    std::shared_ptr<zmqpp::context> context = std::make_shared<zmqpp::context>();
    std::optional<Background<Router>> router;
    std::optional<Background<Peer::Service>> worker;
    std::optional<RawPeer> caller;
};

TEST_F(WorkerCalls, AnswerNamesTheFunctionAndCarriesItsResults)
{
    // Three arguments give one result: 40 - 3 + 5 = 42.
    const Task added = Answer(MakeCall("Add", {"int", "int", "int"}, {"40", "-3", "5"}));
    EXPECT_FALSE(added.HasError());
    const TargetFunctionDesc sum = added.GetTargetFunction();
    EXPECT_EQ(sum.name, "Add");
    EXPECT_THAT(sum.paramTypes, ElementsAre("int"));
    EXPECT_THAT(sum.paramValues, ElementsAre("42"));

    // Punctuation, an empty value and an empty type name must all come back unchanged.
    const TargetFunctionDesc echo =
        Answer(MakeCall("Echo", {"string", "blob", ""}, {"a;b {c}", "", "x"})).GetTargetFunction();
    EXPECT_EQ(echo.name, "Echo");
    EXPECT_THAT(echo.paramTypes, ElementsAre("string", "blob", ""));
    EXPECT_THAT(echo.paramValues, ElementsAre("a;b {c}", "", "x"));
}

TEST_F(WorkerCalls, AFailedCallIsAnsweredWithTheErrorAndItsReason)
{
    const std::string invalidArguments(Peer::ErrorCodes::invalidArguments);
    struct Case
    {
        Task call;
        // Refers to a string that outlives the table: the local invalidArguments or a static
        // member of Task.
        const std::string & error;
        std::string reason;
    };
    // 9223372036854775808 is 2^63, one above the largest 64-bit int, so the argument is rejected;
    // 9223372036854775807 and 1 both parse, and only their sum fails, hence the other error.
    const Case cases[] = {
        {MakeCall("Fail", {}, {}), Task::s_invokationFailedError, "Fail always fails"},
        {MakeCall("Add", {"int", "string"}, {"1", "2"}), invalidArguments,
         "Add: argument 2 is of type 'string', expected int"},
        {MakeCall("Add", {"int"}, {"12x"}), invalidArguments, "Add: argument 1: '12x' is not an int"},
        {MakeCall("Add", {"int"}, {"9223372036854775808"}), invalidArguments,
         "Add: argument 1: '9223372036854775808' is out of range for int (64 bits)"},
        {MakeCall("Add", {"int", "int"}, {"9223372036854775807", "1"}), Task::s_invokationFailedError,
         "Add: the sum overflows a 64-bit integer"},
        {MakeCall("Nope", {}, {}), Task::s_taskNotFoundError, "worker has no function Nope"},
    };
    for (const Case & c : cases)
    {
        SCOPED_TRACE(c.reason);
        const Task answer = Answer(c.call);
        EXPECT_TRUE(answer.HasError());
        EXPECT_EQ(answer.GetErrorText(), c.error);
        EXPECT_EQ(answer.GetTargetFunction().name, c.call.GetTargetFunction().name);
        // An error answer keeps the function's name and carries the reason as its single value.
        EXPECT_THAT(answer.GetTargetFunction().paramValues, ElementsAre(c.reason));
    }
}

TEST_F(WorkerCalls, ACallWithoutTheQueryResultFlagIsServedWithoutAnswer)
{
    // Neither call is waited for. Had the worker replied to either, even with Fail's error, Answer
    // would receive that reply first and its id check would fail.
    caller->Send(MakeCall("Echo", {"string"}, {"quiet"}, false));
    caller->Send(MakeCall("Fail", {}, {}, false));
    // Answers come in order, so the first one received belongs to the call that asked for it.
    const Task answer = Answer(MakeCall("Echo", {"string"}, {"loud"}));
    EXPECT_THAT(answer.GetTargetFunction().paramValues, ElementsAre("loud"));
}

} // namespace
