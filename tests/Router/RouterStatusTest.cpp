// What the router tells of itself: its Status answer, the text of it and what asking for it may cost,
// and its log lines about tasks.
#include "support/LogRecorder.h"
#include "support/RawPeer.h"
#include "support/TestEndpoints.h"

#include "Core/DataInputString.h"
#include "Core/DataOutputString.h"
#include "Core/JsonSerializer.h"
#include "Protocol/detail/TaskText.h"
#include "Router/Router.h"
#include "Router/detail/MemberRegistry.h"
#include "Router/detail/RouterStats.h"
#include "Router/detail/StatusBudget.h"
#include "common/Defaults.h"
#include "common/VersionList.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Tools;
using namespace Kelstra::Tandrel::Routing;
using namespace std::chrono_literals;
using Kelstra::Core::DataStore;

namespace {

const ApiVersion v1(1, 0, 0, 0, "test");

class RouterStatus : public testing::Test
{
protected:
    void Start(bool trace, std::chrono::milliseconds checkInterval = 60s,
               std::size_t maxTaskSize = Defaults::maxTaskSize)
    {
        Router::Settings settings;
        settings.endpoint = routerEndpoint;
        settings.versions = {v1};
        settings.checkInterval = checkInterval;
        settings.maxTaskSize = maxTaskSize;
        settings.trace = trace;
        router = std::make_unique<Router>(context, settings);
        thread = std::thread([this] { router->Run(); });
    }

    ~RouterStatus() override
    {
        if (router)
        {
            router->Stop();
            thread.join();
        }
    }

    std::unique_ptr<RawPeer> Member(const std::string & name)
    {
        auto peer = std::make_unique<RawPeer>(*context, routerEndpoint, name);
        sent += Sent(*peer, HelloText(*peer));
        EXPECT_TRUE(peer->Receive(10s));
        return peer;
    }

    static std::string HelloText(const RawPeer & peer)
    {
        Task hello = peer.MakeTask(TaskDetails::Hello, "router", v1);
        hello.SetPeerSupportedVersions({v1});
        return hello.ToJsonString();
    }

    static Task Call(const RawPeer & caller, const std::string & target)
    {
        Task call = caller.MakeTask(TaskDetails::QueryResult, target, v1);
        call.SetFunction("Echo", {"string"}, {"ping"});
        call.SetQueryResultNeeded(true);
        return call;
    }

    static Task StatusCall(const RawPeer & caller)
    {
        Task status = caller.MakeTask(TaskDetails::QueryResult, "router", v1);
        status.SetFunction(Router::s_statusFunction, {}, {});
        status.SetQueryResultNeeded(true);
        return status;
    }

    // Sends text and returns its size, for the count of bytes received.
    static std::size_t Sent(RawPeer & peer, const std::string & text)
    {
        peer.Send(text);
        return text.size();
    }

    TestEndpoints endpoints;
    const std::string routerEndpoint = endpoints.Make(localTransport);
    std::shared_ptr<zmqpp::context> context = std::make_shared<zmqpp::context>();
    std::unique_ptr<Router> router;
    std::thread thread;
    std::size_t sent = 0;
};

TEST_F(RouterStatus, CountsExactlyTheTrafficItCarriedAndListsItsMembers)
{
    Start(false);
    LogRecorder logs;
    const auto caller = Member("caller");
    const auto worker = Member("worker");
    for (int index = 0; index < 3; ++index)
    {
        const Task call = Call(*caller, "worker");
        sent += Sent(*caller, call.ToJsonString());
        ASSERT_TRUE(worker->Receive(10s));
        Task answer = worker->MakeTask(TaskDetails::QueryResult, "caller", v1);
        answer.SetId(call.GetId());
        sent += Sent(*worker, answer.ToJsonString());
        ASSERT_TRUE(caller->Receive(10s));
    }
    sent += Sent(*caller, Call(*caller, "nobody").ToJsonString());
    ASSERT_TRUE(caller->Receive(10s));
    Task forged = Call(*caller, "worker");
    forged.SetSender("worker");
    sent += Sent(*caller, forged.ToJsonString());
    ASSERT_TRUE(caller->Receive(10s));
    sent += Sent(*caller, "not JSON");
    sent += Sent(*caller, R"({"task_key_type":1})");
    sent += Sent(*worker, R"({"task_key_type":"1"})");
    ASSERT_TRUE(logs.WaitFor("holds string", google::GLOG_WARNING, 10s));

    const Task status = StatusCall(*caller);
    sent += Sent(*caller, status.ToJsonString());
    const std::optional<Task> answer = caller->Receive(10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GetId(), status.GetId());
    const TargetFunctionDesc results = answer->GetTargetFunction();
    EXPECT_EQ(results.name, Router::s_statusFunction);
    ASSERT_EQ(results.paramTypes, std::vector<std::string>{"json"});
    const std::string & json = results.paramValues.front();
    const DataStore report = Kelstra::Core::JsonSerializer::Deserialize(Kelstra::Core::DataInputString::Create(&json));

    const DataStore & counters = report["counters"];
    EXPECT_EQ(report["members"].ToInt(), 2);
    // Two Hellos, six calls and answers, one call for nobody, one forged, three bad texts, the status call.
    EXPECT_EQ(counters["received"].ToInt(), 14);
    EXPECT_EQ(counters["bytes_in"].ToInt(), static_cast<long long>(sent));
    EXPECT_EQ(counters["forwarded"].ToInt(), 6);
    // Two Hellos and the two refusals; the status answer is not yet sent when it is written.
    EXPECT_EQ(counters["answered"].ToInt(), 4);
    EXPECT_EQ(counters["errors"]["task_not_found"].ToInt(), 1);
    EXPECT_EQ(counters["errors"]["sender_mismatch"].ToInt(), 1);
    EXPECT_EQ(counters["errors"].Members().size(), 2u);
    EXPECT_EQ(counters["bad_input"]["malformed_json"].ToInt(), 1);
    EXPECT_EQ(counters["bad_input"]["missing_key"].ToInt(), 1);
    EXPECT_EQ(counters["bad_input"]["wrong_kind"].ToInt(), 1);
    EXPECT_EQ(counters["dropped_sends"].ToInt(), 0);
    const DataStore::Array & members = report["member_list"].Elements();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0]["name"].ToString(), "caller");
    EXPECT_EQ(members[1]["name"].ToString(), "worker");
    EXPECT_EQ(members[1]["versions"].ToString(), v1.ToString());
    EXPECT_GE(members[1]["last_heard_ms"].ToInt(), 0);
    EXPECT_EQ(members[1]["dropped_sends"].ToInt(), 0);
}

// Peers take no longer texts than the router does: a Status lists the members that fit within the
// longest task text, and a list of members that does not fit is refused with answer_too_large.
TEST_F(RouterStatus, ItsAnswersAreNoLongerThanTheLongestTaskText)
{
    constexpr std::size_t longest = 2048;
    Start(false, 60s, longest);
    const auto caller = Member("caller");
    std::vector<std::unique_ptr<RawPeer>> members;
    for (char fill = 'a'; fill < 'a' + 8; ++fill)
        members.push_back(Member(std::string(250, fill)));

    caller->Send(caller->MakeTask(TaskDetails::RequestMembers, "router", v1).ToJsonString());
    const std::optional<Task> list = caller->Receive(10s);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->GetType(), TaskDetails::RequestMembers);
    EXPECT_TRUE(list->HasError());
    EXPECT_EQ(list->GetErrorText(), Router::s_answerTooLargeError);

    caller->Send(StatusCall(*caller).ToJsonString());
    const std::optional<std::string> text = caller->ReceiveText(10s);
    ASSERT_TRUE(text);
    EXPECT_LE(text->size(), longest);
    const std::string json = Task(*text).GetTargetFunction().paramValues.front();
    const DataStore report = Kelstra::Core::JsonSerializer::Deserialize(Kelstra::Core::DataInputString::Create(&json));
    EXPECT_EQ(report["members"].ToInt(), 9);
    const DataStore::Array & listed = report["member_list"].Elements();
    ASSERT_FALSE(listed.empty());
    EXPECT_LT(listed.size(), 9u);
    EXPECT_EQ(listed.front()["name"].ToString(), std::string(250, 'a')) << "the first names in their order";
    EXPECT_EQ(report["counters"]["errors"][Router::s_answerTooLargeError].ToInt(), 1);
}

// Texts forwarded in quick succession go to libzmq as received and stay counted until the release of a
// charged text sent after them; a connection sent nothing for an interval is sent a ConnectionCheck,
// so no bytes stay counted for a peer that read its texts, or one that left.
TEST_F(RouterStatus, NoBytesStayQueuedAfterABurstForPeersThatReadItOrLeft)
{
    Start(false, 300ms);
    const auto caller = Member("caller");
    const auto reader = Member("reader");
    auto leaver = Member("leaver");
    for (int index = 0; index < 8; ++index)
        for (const char * target : {"reader", "leaver"})
            caller->Send(caller->MakeTask(TaskDetails::QueryResult, target, v1).ToJsonString());
    for (RawPeer * peer : {reader.get(), leaver.get()})
        for (int index = 0; index < 8; ++index)
            ASSERT_TRUE(peer->Receive(10s));
    leaver.reset();

    // The reader is sent a ConnectionCheck once it was sent nothing for an interval, and the leaver's
    // connection may take the router a moment to find gone.
    long long queued = -1;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         queued != 0 && std::chrono::steady_clock::now() < deadline;)
    {
        // The caller asks at most once a Status interval, and says Hello to be a member when it does.
        std::this_thread::sleep_for(StatusBudget::perConnection);
        caller->Send(HelloText(*caller));
        ASSERT_TRUE(caller->Receive(10s));
        caller->Send(StatusCall(*caller).ToJsonString());
        const std::optional<Task> answer = caller->Receive(10s);
        ASSERT_TRUE(answer);
        const std::string json = answer->GetTargetFunction().paramValues.front();
        const DataStore report = Kelstra::Core::JsonSerializer::Deserialize(
            Kelstra::Core::DataInputString::Create(&json));
        queued = report["counters"]["queued_bytes"].ToInt();
    }
    EXPECT_EQ(queued, 0);
    // What confirmed the reader's texts, unless the last of them came late enough to be charged itself.
    if (const std::optional<Task> check = reader->Receive(100ms))
    {
        EXPECT_EQ(check->GetType(), TaskDetails::ConnectionCheck);
        EXPECT_EQ(check->GetSender(), "router");
    }
}

// A Status asked again at once on the same connection is refused with rate_limited and says when to
// ask again; asked then, it is answered, and the refusal is counted among the router's answers.
TEST_F(RouterStatus, AStatusAskedTooSoonIsRefusedWithWhenToAskAgainAndCounted)
{
    Start(false);
    LogRecorder logs;
    const auto caller = Member("caller");
    caller->Send(StatusCall(*caller));
    const Task second = StatusCall(*caller);
    caller->Send(second);
    ASSERT_TRUE(caller->Receive(10s));
    const std::optional<Task> refusal = caller->Receive(10s);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->GetId(), second.GetId());
    EXPECT_TRUE(refusal->HasError());
    EXPECT_EQ(refusal->GetErrorText(), Router::s_rateLimitedError);
    const TargetFunctionDesc reason = refusal->GetTargetFunction();
    ASSERT_EQ(reason.paramTypes, std::vector<std::string>{"string"});
    const std::string & why = reason.paramValues.front();
    const std::size_t at = why.find("ask again in ");
    ASSERT_NE(at, std::string::npos) << why;
    const long wait = std::stol(why.substr(at + 13));
    EXPECT_GT(wait, 0) << why;
    EXPECT_LE(wait, std::chrono::duration_cast<std::chrono::milliseconds>(StatusBudget::perConnection).count()) << why;
    EXPECT_TRUE(logs.WaitFor("refused a Status from caller", google::GLOG_WARNING, 10s));

    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    caller->Send(StatusCall(*caller));
    const std::optional<Task> answer = caller->Receive(10s);
    ASSERT_TRUE(answer);
    const std::string json = answer->GetTargetFunction().paramValues.at(0);
    ASSERT_FALSE(answer->HasError()) << json;
    const DataStore report = Kelstra::Core::JsonSerializer::Deserialize(Kelstra::Core::DataInputString::Create(&json));
    EXPECT_EQ(report["counters"]["errors"]["rate_limited"].ToInt(), 1);
}

// Each connection waits its interval after an answer; an answer that overdraws the shared budget makes
// every connection wait until the budget has filled again, at its share of the time that passes; and
// connections that asked long ago are forgotten without changing what the others wait.
TEST(StatusBudget, EachConnectionWaitsItsIntervalAndAllShareTheBudget)
{
    using Clock = StatusBudget::Clock;
    const auto near = [](Clock::duration wait, Clock::duration expected) {
        return wait >= expected - 1us && wait <= expected + 1us;
    };
    const Clock::time_point start = Clock::now();
    StatusBudget budget(start);
    EXPECT_EQ(budget.Wait("a", start), Clock::duration::zero());
    budget.Charge("a", start, 1ms);
    EXPECT_TRUE(near(budget.Wait("a", start + 100ms), StatusBudget::perConnection - 100ms));
    EXPECT_EQ(budget.Wait("b", start + 100ms), Clock::duration::zero());

    // 99 ms left, plus 5 ms for the 100 ms passed, but never more than the burst: 100 ms, and 200 ms
    // owed after an answer of 300 ms, which 4 s at 5% repay.
    budget.Charge("b", start + 100ms, 300ms);
    EXPECT_TRUE(near(budget.Wait("c", start + 100ms), 4s));
    EXPECT_TRUE(near(budget.Wait("c", start + 2100ms), 2s));
    EXPECT_TRUE(near(budget.Wait("c", start + 4100ms), 0s));

    Clock::time_point now = start + 5s;
    for (int index = 0; index < 200; ++index)
        budget.Charge("many-" + std::to_string(index), now, 0s);
    now += StatusBudget::perConnection;
    budget.Charge("last", now, 0s);
    EXPECT_EQ(budget.Wait("many-0", now), Clock::duration::zero());
    EXPECT_TRUE(near(budget.Wait("last", now + 1ms), StatusBudget::perConnection - 1ms));
}

// The answer's text is the one a Task of its fields writes with the JSON of the counters and members as its
// parameter, byte for byte, whatever the names and the asker's fields hold (quotes, escapes, control
// bytes, bytes beyond ASCII, the parameter's own key).
TEST(StatusText, IsTheTextTheAnswersTaskWritesWithTheJsonAsItsParameter)
{
    using Clock = RouterStats::Clock;
    const Clock::time_point started = Clock::now();
    const std::string awkward = "\"task_key_param_values\":\"\"";
    RouterStats stats(started);
    stats.Received(120);
    stats.Sent(70);
    stats.Forwarded();
    stats.Answered("");
    stats.Answered(Router::s_rateLimitedError);
    stats.Answered(Router::s_senderMismatchError);
    stats.BadInput("malformed JSON");
    stats.DroppedSend();
    stats.KeysRefused(2);
    stats.HandshakeFailed();
    stats.Queued(4096);
    MemberRegistry members;
    const std::vector<std::string> names = {"alpha",           "quote\"d", "back\\slash",        "tab\tand\x01",
                                            "caf\xc3\xa9\xff", awkward,    std::string(256, 'n')};
    for (std::size_t index = 0; index < names.size(); ++index)
        members.Register(names[index], "connection-" + std::to_string(index),
                         {v1, ApiVersion(2, 1, 0, static_cast<int>(index), "x")}, started);
    const Clock::time_point now = started + 1234ms;
    members.Touch("connection-1", started + 1000ms);
    const auto queuedFor = [](const std::string & connection) { return connection.size() * 10; };
    const auto heldFor = [](const std::string & connection) { return connection.size() % 3; };

    // The counters and the first listed members as a value tree, written by the JSON writer: the
    // answer's parameter.
    const auto expectedJson = [&](std::size_t listed) {
        DataStore counters(DataStore::Type::Object);
        for (const auto & [key, value] : std::vector<std::pair<const char *, long long>>{
                 {"received", 1}, {"bytes_in", 120}, {"forwarded", 1}, {"answered", 3}})
            counters.Insert(key, DataStore(value));
        DataStore & errors = counters["errors"] = DataStore(DataStore::Type::Object);
        errors.Insert(Router::s_rateLimitedError, DataStore(1));
        errors.Insert(Router::s_senderMismatchError, DataStore(1));
        counters["bad_input"].Insert("malformed_json", DataStore(1));
        for (const auto & [key, value] : std::vector<std::pair<const char *, long long>>{{"keys_refused", 2},
                                                                                         {"handshakes_failed", 1},
                                                                                         {"bytes_out", 70},
                                                                                         {"dropped_sends", 1},
                                                                                         {"queued_bytes", 512},
                                                                                         {"peak_queued_bytes", 4096}})
            counters.Insert(key, DataStore(value));
        DataStore list(DataStore::Type::Array);
        members.ForEach([&](const MemberRegistry::Member & member) {
            if (list.Size() == listed)
                return;
            DataStore & entry = list.Push(DataStore(DataStore::Type::Object));
            entry.Insert("name", DataStore(member.name));
            entry.Insert("versions", DataStore(FormatVersionList(member.versions)));
            entry.Insert("last_heard_ms", DataStore(member.name == names[1] ? 234 : 1234));
            entry.Insert("dropped_sends", DataStore(0));
            entry.Insert("queued_bytes", DataStore(static_cast<long long>(queuedFor(member.connection))));
            entry.Insert("held_calls", DataStore(static_cast<long long>(heldFor(member.connection))));
        });
        DataStore status(DataStore::Type::Object);
        status.Insert("uptime_ms", DataStore(1234));
        status.Insert("members", DataStore(static_cast<long long>(names.size())));
        status.Insert("counters", std::move(counters));
        status.Insert("member_list", std::move(list));
        std::string text;
        Kelstra::Core::JsonSerializer::Serialize(status, Kelstra::Core::DataOutputString::Create(&text));
        return text;
    };
    for (const auto & asked :
         std::vector<std::pair<std::string, std::string>>{{"caller", "1"}, {awkward, awkward}, {"new\nline", "q\\3"}})
    {
        const std::string & asker = asked.first;
        const std::string & id = asked.second;
        SCOPED_TRACE(asker);
        const auto expected = [&](std::size_t listed) {
            Task full(TaskDetails::QueryResult, "router", asker, v1);
            full.SetId(id);
            full.SetFunction(Router::s_statusFunction, {"json"}, {expectedJson(listed)});
            return full.ToJsonString();
        };
        const std::string version = ApiVersion::ToString(v1);
        const std::vector<std::string> types = {"json"};
        const std::vector<std::string> values = {std::string()};
        const Protocol::TaskText::Call call{Router::s_statusFunction, types, values};
        Protocol::TaskText answer(TaskDetails::QueryResult, "router", asker, id, version);
        answer.call = &call;
        const std::size_t all = expected(names.size()).size();
        // The text as far as it fits: every member at its full size, one fewer a byte below it, none
        // when even the first one does not fit.
        for (const auto & [maxSize, listed] :
             std::vector<std::pair<std::size_t, std::size_t>>{{SIZE_MAX, names.size()},
                                                              {all, names.size()},
                                                              {all - 1, names.size() - 1},
                                                              {expected(1).size(), 1},
                                                              {expected(0).size(), 0},
                                                              {0, 0}})
            EXPECT_EQ(stats.StatusText(answer, members, 512, now, queuedFor, heldFor, maxSize), expected(listed))
                << "at most " << maxSize << " bytes";
    }

    // An answer with no place for the JSON, or one already filled, is the router's own fault.
    const std::string version = ApiVersion::ToString(v1);
    Protocol::TaskText answer(TaskDetails::QueryResult, "router", "caller", "1", version);
    EXPECT_THROW(stats.StatusText(answer, members, 0, now, queuedFor, heldFor, SIZE_MAX), std::logic_error);
    for (const std::vector<std::string> & values : {std::vector<std::string>{}, {"x"}, {"", ""}})
    {
        const std::vector<std::string> types(values.size(), "json");
        const Protocol::TaskText::Call call{Router::s_statusFunction, types, values};
        answer.call = &call;
        EXPECT_THROW(stats.StatusText(answer, members, 0, now, queuedFor, heldFor, SIZE_MAX), std::logic_error)
            << values.size() << " values";
    }
}

TEST_F(RouterStatus, TasksAreLoggedOnlyWhenTracedAndWithControlBytesEscaped)
{
    for (const bool trace : {false, true})
    {
        SCOPED_TRACE(trace);
        Start(trace);
        LogRecorder logs;
        const auto caller = Member("new\nline");
        const auto worker = Member("worker");
        const int calls = trace ? 10 : 10000;
        for (int index = 0; index < calls; ++index)
        {
            caller->Send(Call(*caller, "worker"));
            ASSERT_TRUE(worker->ReceiveText(10s));
        }
        const std::vector<std::string> lines = logs.Matching("router received: ", google::GLOG_INFO);
        if (!trace)
            EXPECT_TRUE(logs.Matching("Echo").empty()) << logs.Matching("Echo").front();
        else
        {
            ASSERT_EQ(lines.size(), 2u + calls);
            EXPECT_NE(lines.back().find("from new\\x0aline to worker cmd = Echo"), std::string::npos) << lines.back();
        }
        for (const std::string & line : logs.Matching("", google::GLOG_INFO))
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        router->Stop();
        thread.join();
        router.reset();
    }
}

} // namespace
