// The router's rules, each through a real router thread and real sockets (ipc, or tcp on Windows).
#include "support/Background.h"
#include "support/LogRecorder.h"
#include "support/RawPeer.h"
#include "support/TestEndpoints.h"

#include "Peer/Client.h"
#include "Peer/Service.h"
#include "Router/Router.h"
#include "worker/DemoFunctions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Tools;
using namespace std::chrono_literals;
using testing::ElementsAre;

namespace {

const ApiVersion v1(1, 0, 0, 0, "test");
const ApiVersion v2(2, 0, 0, 0, "test");
const ApiVersion v9(9, 0, 0, 0, "other");

// Each test picks its settings, calls StartRouter, then opens raw peers that send and read single
// tasks. The members are destroyed in reverse order of declaration, so the router goes first,
// while the context and the endpoints it was given still exist. Peers are locals of a test and are
// gone before any of them.
class RouterRules : public testing::Test
{
protected:
    // The common base: a test copies it and changes only the fields its rule depends on.
    Router::Settings Settings() const
    {
        Router::Settings settings;
        settings.endpoint = routerEndpoint;
        // The order matters: the tests compare the versions in a RouterOnline with ElementsAre(v1,
        // v2).
        settings.versions = {v1, v2};
        // Long enough that no member is dropped for silence unless a test asks for it.
        settings.checkInterval = 60s;
        // The calls of FloodUntilAnswered carry a 3,000-byte argument; raising that argument
        // towards 4,096 would make them meet this limit instead of the full queue they are meant
        // to fill.
        settings.maxTaskSize = 4096;
        return settings;
    }

    // Must run before Member, which connects to the endpoint stored here. A test may pass another
    // endpoint than routerEndpoint, as the inproc one does.
    void StartRouter(const Router::Settings & settings)
    {
        endpoint = settings.endpoint;
        // The new Router is built before emplace destroys one still held, so a restart on the same
        // endpoint has to call router.reset() first or two routers would exist at once.
        router.emplace(std::make_unique<Router>(context, settings));
    }

    // Connects a peer and registers it with Hello. The checks are EXPECT, since a function that
    // returns a value cannot use ASSERT: a refused peer is still returned, with the failure
    // recorded. Tests that want a refusal build a RawPeer and say Hello themselves.
    std::unique_ptr<RawPeer> Member(const std::string & name, const std::vector<ApiVersion> & versions = {v1})
    {
        auto peer = std::make_unique<RawPeer>(*context, endpoint, name);
        const Task answer = peer->Hello(versions);
        EXPECT_EQ(answer.GetType(), TaskDetails::RouterOnline);
        EXPECT_FALSE(answer.HasError()) << name << ": " << answer.GetErrorText();
        return peer;
    }

    // Sends task and returns the first task received after it, which must carry its id.
    static Task Exchange(RawPeer & peer, const Task & task)
    {
        peer.Send(task);
        // Nothing is skipped here: a task the router sends on its own, such as a ConnectionCheck,
        // would be taken for the answer and fail the id comparison. Tests that may meet one read
        // in a loop instead.
        const std::optional<Task> answer = peer.Receive(10s);
        if (!answer)
        {
            ADD_FAILURE() << peer.Name() << " got no answer to " << task.ToString();
            // The return type leaves no room for "no answer", so the sent task stands in. Later
            // checks on it may pass by chance, as its type and id match, but the failure above has
            // already marked the test.
            return task;
        }
        EXPECT_EQ(answer->GetId(), task.GetId()) << answer->ToString();
        return *answer;
    }

    // The names the router lists, in its order. The peer must be registered: a connection that is
    // not gets a RouterOnline instead, which the type check reports.
    static std::vector<std::string> Members(RawPeer & peer)
    {
        const Task answer = Exchange(peer, peer.MakeTask(TaskDetails::RequestMembers, "router", v1));
        EXPECT_EQ(answer.GetType(), TaskDetails::RequestMembers);
        return answer.GetMembersList();
    }

    // Builds the call without sending it, so that a test can compare its id or its JSON text with
    // what arrives at the other end.
    static Task MakeCall(const RawPeer & caller, const std::string & target, const ApiVersion & version)
    {
        Task call = caller.MakeTask(TaskDetails::QueryResult, target, version);
        call.SetFunction("Echo", {"string"}, {"ping"});
        call.SetQueryResultNeeded(true);
        return call;
    }

    // Sends calls of 3,000 bytes to a target that reads nothing, a hundred at a time, until the first
    // answer comes back (the router's refusal of one); the ids sent are added to ids.
    static std::optional<Task> FloodUntilAnswered(RawPeer & caller, const std::string & target,
                                                  std::set<std::string> & ids)
    {
        std::optional<Task> answer;
        // At most 100 batches of 100 calls, so 10,000 calls and 30,000,000 bytes of arguments. If
        // no refusal came by then, the result is empty and the caller's ASSERT fails.
        for (int batch = 0; batch < 100 && !answer; ++batch)
        {
            for (int sent = 0; sent < 100; ++sent)
            {
                Task call = caller.MakeTask(TaskDetails::QueryResult, target, v1);
                call.SetFunction("Echo", {"string"}, {std::string(3000, 'x')});
                call.SetQueryResultNeeded(true);
                // Every id is kept because the refusal may belong to any call of this batch or an
                // earlier one, not to the last one sent.
                ids.insert(call.GetId());
                caller.Send(call);
            }
            // A zero timeout only looks at what has already arrived, so the flood does not pause.
            // Further refusals may still be on their way when the function returns, and the next
            // reader of this caller has to skip them.
            answer = caller.Receive(0ms);
        }
        return answer;
    }

    TestEndpoints endpoints;
    // Initialized from endpoints, which therefore must be declared above it.
    const std::string routerEndpoint = endpoints.Make(localTransport);
    // Shared by the router and all peers of a test: inproc endpoints connect only within one
    // context.
    std::shared_ptr<zmqpp::context> context = std::make_shared<zmqpp::context>();
    // The router's, as StartRouter was given it.
    std::string endpoint;
    // Empty until StartRouter, so that each test chooses the settings first. Keep it the last
    // member, so that it is destroyed before the context.
    std::optional<Background<Router>> router;
};

TEST_F(RouterRules, HelloIsAnsweredWithTheRouterVersionsAndRegistersThePeer)
{
    StartRouter(Settings());
    RawPeer alpha(*context, routerEndpoint, "alpha");
    Task hello = alpha.MakeTask(TaskDetails::Hello, "router", v2);
    // One common version is enough: v9 is unknown to the router, v2 is the match.
    hello.SetPeerSupportedVersions({v9, v2});

    const Task answer = Exchange(alpha, hello);
    EXPECT_EQ(answer.GetType(), TaskDetails::RouterOnline);
    EXPECT_EQ(answer.GetSender(), "router");
    EXPECT_EQ(answer.GetTarget(), "alpha");
    EXPECT_FALSE(answer.HasError());
    EXPECT_THAT(answer.GetRouterVersions(), ElementsAre(v1, v2));
    // The list proves the registration, which the answer to Hello alone does not.
    EXPECT_THAT(Members(alpha), ElementsAre("alpha"));
}

TEST_F(RouterRules, HelloWithoutACommonVersionIsRefusedAndNotRegistered)
{
    StartRouter(Settings());
    RawPeer beta(*context, routerEndpoint, "beta");
    Task hello = beta.MakeTask(TaskDetails::Hello, "router", v9);
    hello.SetPeerSupportedVersions({v9});

    const Task answer = Exchange(beta, hello);
    EXPECT_EQ(answer.GetType(), TaskDetails::RouterOnline);
    EXPECT_TRUE(answer.HasError());
    EXPECT_EQ(answer.GetErrorText(), Task::s_incorrectRouterVersionError);
    EXPECT_THAT(answer.GetRouterVersions(), ElementsAre(v1, v2));

    // A second peer has to ask for the list, because beta, being unregistered, cannot. The list
    // also shows that beta left no entry behind.
    const auto alpha = Member("alpha");
    EXPECT_THAT(Members(*alpha), ElementsAre("alpha"));
    // The refused connection stays open but counts as one that never said Hello: its request
    // brings RouterOnline, not a members list.
    EXPECT_EQ(Exchange(beta, beta.MakeTask(TaskDetails::RequestMembers, "router", v1)).GetType(),
              TaskDetails::RouterOnline);
}

TEST_F(RouterRules, ANameBelongsToItsLiveConnectionAndPassesOnOnlyWhenThatIsGone)
{
    StartRouter(Settings());
    auto older = Member("worker");
    const auto caller = Member("caller");
    RawPeer newer(*context, routerEndpoint, "worker");

    // The name is refused although this connection is new and its versions fit, because older
    // still holds it.
    const Task refused = newer.Hello({v1});
    EXPECT_EQ(refused.GetType(), TaskDetails::RouterOnline);
    EXPECT_TRUE(refused.HasError());
    EXPECT_EQ(refused.GetErrorText(), Router::s_nameInUseError);
    // The holder keeps the name and its calls; it also received the router's check of its connection.
    const Task call = MakeCall(*caller, "worker", v1);
    caller->Send(call);
    std::optional<Task> received;
    do
        received = older->Receive(10s);
    while (received && received->GetType() == TaskDetails::ConnectionCheck);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->ToJsonString(), call.ToJsonString());
    // The holder says Hello again and keeps its registration.
    EXPECT_FALSE(older->Hello({v1, v2}).HasError());

    // The router notices the close on its own time, so the newer connection repeats its Hello
    // until it is accepted, for at most 20 s. The loop needs no sleep, as each Hello waits for its
    // answer, and its body runs at least once, so accepted is set when it is read below.
    older->Close();
    std::optional<Task> accepted;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do
        accepted = newer.Hello({v1});
    while (accepted->HasError() && std::chrono::steady_clock::now() < deadline);
    EXPECT_FALSE(accepted->HasError()) << accepted->GetErrorText();
    const Task again = MakeCall(*caller, "worker", v1);
    caller->Send(again);
    // The call is addressed by name only, so its arrival here shows that the route moved to the
    // new connection together with the name.
    EXPECT_EQ(newer.ReceiveText(10s), again.ToJsonString());
}

TEST_F(RouterRules, AHelloBeyondTheMemberLimitIsRefused)
{
    Router::Settings settings = Settings();
    // Alpha and beta fill the limit, so gamma is the first Hello beyond it, with a free name and a
    // fitting version: the limit is the only ground left for refusing it.
    settings.maxMembers = 2;
    StartRouter(settings);
    const auto alpha = Member("alpha");
    const auto beta = Member("beta");
    RawPeer gamma(*context, routerEndpoint, "gamma");
    const Task refused = gamma.Hello({v1});
    EXPECT_TRUE(refused.HasError());
    EXPECT_EQ(refused.GetErrorText(), Router::s_tooManyMembersError);
    // A member saying Hello again is no new member.
    EXPECT_FALSE(beta->Hello({v1}).HasError());
    EXPECT_THAT(Members(*alpha), ElementsAre("alpha", "beta"));
}

TEST_F(RouterRules, AConnectionSpeaksOnlyUnderItsOwnName)
{
    StartRouter(Settings());
    const auto alice = Member("alice");
    const auto mallory = Member("mallory");
    // One name belongs to another live member, the other is the router's own.
    for (const std::string & forged : {std::string("alice"), std::string("router")})
    {
        SCOPED_TRACE(forged);
        // Built directly rather than with MakeTask, so that the sender can differ from the name of
        // the connection it travels on.
        Task call(TaskDetails::QueryResult, forged, "alice", v1);
        call.SetFunction("Echo", {"string"}, {"forged"});
        call.SetQueryResultNeeded(true);
        const Task answer = Exchange(*mallory, call);
        EXPECT_EQ(answer.GetType(), TaskDetails::QueryResult);
        EXPECT_EQ(answer.GetSender(), "router");
        // The refusal goes to the name the connection registered, not to the forged sender;
        // otherwise alice would receive answers to calls she never made.
        EXPECT_EQ(answer.GetTarget(), "mallory");
        EXPECT_TRUE(answer.HasError());
        EXPECT_EQ(answer.GetErrorText(), Router::s_senderMismatchError);
    }
    // Nothing reached alice: the first text she receives is mallory's honest call.
    const Task honest = MakeCall(*mallory, "alice", v1);
    mallory->Send(honest);
    EXPECT_EQ(alice->ReceiveText(10s), honest.ToJsonString());
}

TEST_F(RouterRules, AMemberThatTakesNothingFailsCallsAtOnceAndIsDropped)
{
    Router::Settings settings = Settings();
    // Three silent intervals make 6 s, well inside the 30 s the test later waits for the sink to
    // lose its name.
    settings.checkInterval = 2s;
    // 64 << 10 is 65,536 bytes, which holds fewer than 22 flood calls of 3,000 bytes each. The
    // total of 262,144 is four times that, so the sink's own limit is reached before the total.
    settings.peerQueueBytes = 64 << 10;
    settings.totalQueueBytes = 256 << 10;
    StartRouter(settings);
    const auto caller = Member("caller");
    // The sink never reads: once the kernel's buffers and the router's queue are full, each call to it
    // is answered at once instead of waiting.
    RawPeer sink(*context, routerEndpoint, "sink", 1);
    // Registered by hand, because Member does not pass on the extra constructor argument the sink
    // needs.
    ASSERT_FALSE(sink.Hello({v1}).HasError());
    std::set<std::string> ids;
    const std::optional<Task> answer = FloodUntilAnswered(*caller, "sink", ids);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->HasError());
    // A sending error, not task_not_found: at this point the sink is still a member and only its
    // queue is full.
    EXPECT_EQ(answer->GetErrorText(), Task::s_socketSendingError);

    // Then it loses its name, for its full queue or for its silence (the real-process table in
    // RouterAttackTest tells the two apart), and calls to it meet task_not_found.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::optional<Task> refused;
    // The outer loop sends a fresh call until one is refused with task_not_found. The inner loop
    // discards refusals left over from the flood by comparing ids, and gives up after a second
    // without any task, since a call that was queued for the sink gets no answer.
    do
    {
        const Task later = MakeCall(*caller, "sink", v1);
        caller->Send(later);
        do
            refused = caller->Receive(1s);
        while (refused && refused->GetId() != later.GetId());
    } while ((!refused || refused->GetErrorText() != Task::s_taskNotFoundError) &&
             std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetErrorText(), Task::s_taskNotFoundError);
}

// The same when the target's queue of messages fills before its bytes do: the budget takes the text
// and the send refuses it, and the answer still carries the call's own id, read from the text after the
// failed send.
TEST_F(RouterRules, ACallThatTheTargetsMessageQueueRefusesIsAnsweredWithItsOwnId)
{
    Router::Settings settings = Settings();
    // Eight flood calls hold only about 24,000 bytes of arguments, so the message count is what
    // runs out here, while the byte limits keep their defaults.
    settings.queueSize = 8;
    StartRouter(settings);
    const auto caller = Member("caller");
    RawPeer sink(*context, routerEndpoint, "sink", 1);
    ASSERT_FALSE(sink.Hello({v1}).HasError());
    std::set<std::string> ids;
    const std::optional<Task> answer = FloodUntilAnswered(*caller, "sink", ids);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GetErrorText(), Task::s_socketSendingError);
    // Which call was refused cannot be foretold, so the test asks only that the id is one of those
    // sent. An empty or invented id would fail.
    EXPECT_EQ(ids.count(answer->GetId()), 1U) << answer->ToString();
}

TEST_F(RouterRules, RequestMembersIsAnsweredWithTheNamesSorted)
{
    StartRouter(Settings());
    // The peers join in an order that is not alphabetical, so a list in order of arrival would
    // fail the check.
    const auto delta = Member("delta");
    const auto alpha = Member("alpha");
    const auto charlie = Member("charlie");
    EXPECT_THAT(Members(*delta), ElementsAre("alpha", "charlie", "delta"));
}

TEST_F(RouterRules, ConnectionCheckIsAnsweredAndAMemberSilentForThreeIntervalsIsDropped)
{
    Router::Settings settings = Settings();
    // Three intervals are 1.5 s. The active peer asks for the members about every 20 ms, which
    // keeps it registered while the silent one runs out of time.
    settings.checkInterval = 500ms;
    StartRouter(settings);
    LogRecorder logs;
    const auto active = Member("active");
    const auto silent = Member("silent");

    const Task answer = Exchange(*active, active->MakeTask(TaskDetails::ConnectionCheck, "router", v1));
    EXPECT_EQ(answer.GetType(), TaskDetails::ConnectionCheck);
    EXPECT_EQ(answer.GetSender(), "router");

    // The active member speaks every few milliseconds, far more often than once an interval.
    std::vector<std::string> members;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do
    {
        std::this_thread::sleep_for(20ms);
        members = Members(*active);
    } while (members.size() > 1 && std::chrono::steady_clock::now() < deadline);
    EXPECT_THAT(members, ElementsAre("active"));
    EXPECT_THAT(logs.Matching("dropped silent: silent for 3 check intervals", google::GLOG_WARNING),
                testing::SizeIs(1));
    // The silent peer's connection is still open, only its registration is gone, so the same check
    // that active had answered with a ConnectionCheck now brings RouterOnline.
    EXPECT_EQ(Exchange(*silent, silent->MakeTask(TaskDetails::ConnectionCheck, "router", v1)).GetType(),
              TaskDetails::RouterOnline);
}

TEST_F(RouterRules, OtherTasksTravelAsTheExactTextReceivedBothWays)
{
    StartRouter(Settings());
    const auto caller = Member("caller");
    const auto worker = Member("worker");
    // Spacing, key order and a key the router does not know must all survive.
    const std::string call = R"( {"task_key_target":"worker", "task_key_type" : 5,"task_key_sender":"caller",)"
                             R"("task_key_id":"77","task_key_version":"1.0.0.0_test","extra":[1,2.50,null]} )";
    // The way back has sender and target swapped and keeps id 77.
    const std::string answer = R"({"task_key_type":5,"task_key_sender":"worker","task_key_target":"caller",)"
                               R"("task_key_id":"77","task_key_version":"1.0.0.0_test","task_key_error":false})";
    caller->Send(call);
    EXPECT_EQ(worker->ReceiveText(10s), call);
    worker->Send(answer);
    EXPECT_EQ(caller->ReceiveText(10s), answer);
}

TEST_F(RouterRules, TheRouterAnswersTheSenderForATargetItCannotServe)
{
    StartRouter(Settings());
    // The caller and the router both know v2, the worker only v1, so the version error in the
    // second case can come only from the target.
    const auto caller = Member("caller", {v1, v2});
    const auto worker = Member("worker", {v1});
    struct Case
    {
        std::string target;
        ApiVersion version;
        // A reference is enough, as the table refers to static strings of Task that outlive it.
        const std::string & error;
    };
    const Case cases[] = {
        {"nobody", v1, Task::s_taskNotFoundError},
        {"worker", v2, Task::s_incorrectVersionError},
    };
    for (const Case & c : cases)
    {
        SCOPED_TRACE(c.error);
        const Task answer = Exchange(*caller, MakeCall(*caller, c.target, c.version));
        EXPECT_EQ(answer.GetType(), TaskDetails::QueryResult);
        EXPECT_EQ(answer.GetSender(), "router");
        EXPECT_EQ(answer.GetTarget(), "caller");
        EXPECT_TRUE(answer.HasError());
        EXPECT_EQ(answer.GetErrorText(), c.error);
    }
    // Neither call reached the worker: the first text it receives is the next call.
    const Task call = MakeCall(*caller, "worker", v1);
    caller->Send(call);
    EXPECT_EQ(worker->ReceiveText(10s), call.ToJsonString());
}

TEST_F(RouterRules, AForwardToAConnectionThatIsGoneFailsAndDropsTheMember)
{
    // An inproc connection has no descriptor, so no close event drops its member first: the failed
    // forward is what tells the router (as it is for a tcp or ipc close not read yet).
    Router::Settings settings = Settings();
    // Works only because the router and the peers share the fixture's context.
    settings.endpoint = "inproc://router-rules-gone";
    StartRouter(settings);
    LogRecorder logs;
    const auto caller = Member("caller");
    auto worker = Member("worker");
    worker->Close();

    // Until the router sees the connection end, a forward is queued on it and lost with it.
    std::optional<Task> answer;
    // Declared outside the loop so that the id of the last call sent can be compared with the
    // answer's.
    Task call = MakeCall(*caller, "worker", v1);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // A lost forward gives no answer, so after 300 ms a new call with a new id is sent. The first
    // call that the router fails to forward ends the loop.
    while (!answer && std::chrono::steady_clock::now() < deadline)
    {
        call = MakeCall(*caller, "worker", v1);
        caller->Send(call);
        answer = caller->Receive(300ms);
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GetId(), call.GetId());
    EXPECT_TRUE(answer->HasError());
    EXPECT_EQ(answer->GetErrorText(), Task::s_socketSendingError);
    EXPECT_THAT(logs.Matching("dropped worker: its connection is gone", google::GLOG_WARNING), testing::SizeIs(1));
    // The failed forward also removed the member: the next call no longer meets a sending error
    // but an unknown target.
    EXPECT_EQ(Exchange(*caller, MakeCall(*caller, "worker", v1)).GetErrorText(), Task::s_taskNotFoundError);
}

TEST_F(RouterRules, ATaskFromAConnectionWithoutHelloIsAnsweredWithRouterOnline)
{
    StartRouter(Settings());
    const auto worker = Member("worker");
    RawPeer stranger(*context, routerEndpoint, "stranger");
    // One task of each sort: two for the router itself and one for a registered member, which must
    // not be forwarded either.
    const Task tasks[] = {
        stranger.MakeTask(TaskDetails::RequestMembers, "router", v1),
        stranger.MakeTask(TaskDetails::ConnectionCheck, "router", v1),
        MakeCall(stranger, "worker", v1),
    };
    for (const Task & task : tasks)
    {
        SCOPED_TRACE(task.ToString());
        const Task answer = Exchange(stranger, task);
        EXPECT_EQ(answer.GetType(), TaskDetails::RouterOnline);
        // Unlike a refused Hello, this answer carries no error; it only tells the peer which
        // versions the router offers.
        EXPECT_FALSE(answer.HasError());
        EXPECT_THAT(answer.GetRouterVersions(), ElementsAre(v1, v2));
    }
    // Sending tasks does not register a connection; only Hello does, so the stranger is missing
    // from the list.
    EXPECT_THAT(Members(*worker), ElementsAre("worker"));
}

TEST_F(RouterRules, MalformedInputIsLoggedWithItsReasonAndDropped)
{
    StartRouter(Settings());
    LogRecorder logs;
    const auto sender = Member("sender");
    // Returns the five common keys without braces, so that a case can append keys before closing
    // the object. The type is inserted as it is: 9 yields a number, while "1" with its quotes
    // yields a string, which is the wrong-type case.
    const auto header = [](const std::string & type, const std::string & version, const std::string & from = "sender",
                           const std::string & to = "router") {
        return R"("task_key_type":)" + type + R"(,"task_key_sender":")" + from + R"(","task_key_target":")" + to +
            R"(","task_key_id":"5","task_key_version":")" + version + '"';
    };
    // A valid check. Sent twice as two frames it is dropped for the frame count alone, and sent
    // once at the end it must be answered.
    const std::string check = '{' + header("1", "1.0.0.0_test") + '}';
    // Joins count versions with semicolons, for a count of at least one. versions(65) gives 65
    // entries, one more than the limit of 64.
    const auto versions = [](int count) {
        std::string list = "1.0.0.0_test";
        for (int index = 1; index < count; ++index)
            list += ";1.0.0.0_test";
        return list;
    };
    struct Case
    {
        std::vector<std::string> frames;
        std::string reason;
    };
    // Most cases differ from a valid task in one point, so the reason names the check that caught
    // it. The hundred nested brackets are balanced, so their case is about depth: too deep counts
    // as malformed. The sender of 257 bytes is one over its limit, and is reported for its length
    // rather than for not being the connection's name.
    const Case cases[] = {
        {{"hello there"}, "malformed JSON"},
        {{""}, "malformed JSON"},
        {{std::string(100, '[') + std::string(100, ']')}, "malformed JSON"},
        {{"[1,2]"}, "not a JSON object but array"},
        {{R"({"task_key_type":1,"task_key_target":"router","task_key_id":"1","task_key_version":"1.0.0.0"})"},
         "missing key task_key_sender"},
        {{'{' + header(R"("1")", "1.0.0.0_test") + '}'}, "key task_key_type holds string, expected integer"},
        {{'{' + header("9", "1.0.0.0_test") + '}'}, "unknown kind 9"},
        {{'{' + header("2", "1.0.0.0_test") + '}'}, "missing key task_key_supported_versions in a Hello"},
        {{'{' + header("1", "x.y") + '}'}, "malformed field"},
        {{'{' + header("5", "1.0.0.0_test") + R"(,"task_key_target_function":"Echo"})"},
         "key task_key_target_function holds string, expected object"},
        {{'{' + header("5", "1.0.0.0_test") + R"(,"task_key_query_result_needed":"yes"})"},
         "key task_key_query_result_needed holds string, expected boolean"},
        {{'{' + header("4", "1.0.0.0_test") + '}'}, "a RouterOnline is not for the router"},
        {{check, check}, "2 frames, expected one"},
        {{'{' + header("1", "1.0.0.0_test", std::string(257, 's')) + '}'},
         "sender of 257 bytes, more than the limit of 256"},
        {{'{' + header("5", "1.0.0.0_test", "sender", std::string(300, 't')) + '}'},
         "target of 300 bytes, more than the limit of 256"},
        {{'{' + header("2", "1.0.0.0_test") + R"(,"task_key_supported_versions":")" + versions(65) + "\"}"},
         "65 versions in task_key_supported_versions, more than the limit of 64"},
    };
    for (const Case & c : cases)
    {
        SCOPED_TRACE(c.reason);
        sender->SendFrames(c.frames);
        EXPECT_TRUE(logs.WaitFor("router dropped a", google::GLOG_WARNING, 10s));
        // Exactly one warning per input, holding the expected reason.
        EXPECT_THAT(logs.Matching("router dropped a", google::GLOG_WARNING), ElementsAre(testing::HasSubstr(c.reason)));
        // Without this, the next WaitFor would be satisfied by the warning of the previous case.
        logs.Clear();
    }
    // None of them was answered: the first answer is the one to this check.
    sender->Send(check);
    const std::optional<Task> answer = sender->Receive(10s);
    ASSERT_TRUE(answer);
    // A ConnectionCheck rather than a RouterOnline also shows that the malformed input did not
    // cost the sender its registration.
    EXPECT_EQ(answer->GetType(), TaskDetails::ConnectionCheck);
}

TEST_F(RouterRules, PeersHealWithoutRestartWhenTheRouterRestarts)
{
    const Router::Settings settings = Settings();
    StartRouter(settings);
    // One settings object serves both peers; only the name changes between them.
    Peer::Settings peer;
    peer.routerEndpoint = settings.endpoint;
    peer.version = v1;
    peer.versions = {v1};
    peer.checkInterval = 100ms;
    peer.context = context;
    peer.name = "worker";
    auto served = std::make_unique<Peer::Service>(peer);
    AddDemoFunctions(*served);
    const Background<Peer::Service> worker(std::move(served));
    peer.name = "caller";
    const Peer::Client caller(peer);
    // The baseline: the caller has to reach the first router before the restart can show anything.
    ASSERT_TRUE(caller.WaitUntilReady(std::chrono::steady_clock::now() + 10s));

    // Failing fast, so that each try shows whether the route is back.
    const auto echoes = [&caller](const std::string & text) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        Peer::Outcome outcome;
        do
            outcome = caller.Call(
                "worker", "Echo", Peer::Values::Of(text),
                Peer::CallOptions(std::min(deadline, std::chrono::steady_clock::now() + 1s)).FailFast());
        while (!outcome && std::chrono::steady_clock::now() < deadline);
        // Success alone is not enough: the echoed text must be the one of this call, so "after"
        // cannot be met by a result for "before".
        return outcome && outcome.results.values == std::vector{text};
    };
    EXPECT_TRUE(echoes("before"));
    // Neither the worker nor the caller is touched here. The first router is destroyed completely
    // before the second starts on the same endpoint, and the peers have to register again by
    // themselves.
    router.reset();
    StartRouter(settings);
    EXPECT_TRUE(echoes("after"));
}

} // namespace
