// What the router tells of itself: its Status answer and its log lines about tasks.
#include "support/LogRecorder.h"
#include "support/RawPeer.h"
#include "support/TempDirectory.h"

#include "Core/DataInputString.h"
#include "Core/JsonSerializer.h"
#include "router/Router.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Tools;
using namespace std::chrono_literals;
using Kelstra::Core::DataStore;

namespace {

// Runs a real router on its own thread and drives it with raw peers over a local endpoint, then
// checks what it reports of that traffic. A test starts the router, joins members by a Hello,
// sends calls, answers and bad texts, and compares the Status counters or the recorded log lines
// with what it sent. Sending and receiving alternate, so the router has handled one step before
// the next begins and the counts can be exact. Peers and router share one context and one version.
const ApiVersion v1(1, 0, 0, 0, "test");

class RouterStatus : public testing::Test
{
protected:
    // The router exists before the thread that runs it. A second call needs the earlier thread
    // joined first, as assigning to a joinable std::thread ends the process.
    void Start(bool trace)
    {
        Router::Settings settings;
        settings.endpoint = directory.Endpoint("router");
        settings.versions = {v1};
        settings.checkInterval = 60s;
        settings.trace = trace;
        router = std::make_unique<Router>(context, settings);
        thread = std::thread([this] { router->Run(); });
    }

    // Also cleans up after a failed ASSERT, which leaves the test early with the router still
    // running. Stop comes before join, which would otherwise wait for a Run that has not been told
    // to end.
    ~RouterStatus() override
    {
        if (router)
        {
            router->Stop();
            thread.join();
        }
    }

    // Waits for the answer to the Hello, so the member is registered before anyone calls it.
    // EXPECT stands here because ASSERT works only in functions that return void.
    std::unique_ptr<RawPeer> Member(const std::string & name)
    {
        auto peer = std::make_unique<RawPeer>(*context, directory.Endpoint("router"), name);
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

    // Sends text and returns its size, for the count of bytes received.
    static std::size_t Sent(RawPeer & peer, const std::string & text)
    {
        peer.Send(text);
        return text.size();
    }

    // Declared first and so destroyed last, after the router that uses an endpoint in it.
    TempDirectory directory;
    std::shared_ptr<zmqpp::context> context = std::make_shared<zmqpp::context>();
    std::unique_ptr<Router> router;
    std::thread thread;
    // Every text sent in a test that checks bytes_in must be added here, Hellos included.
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
        // The answer takes the call's id in place of its own. Three rounds of a call and an answer
        // give the 6 forwarded.
        answer.SetId(call.GetId());
        sent += Sent(*worker, answer.ToJsonString());
        ASSERT_TRUE(caller->Receive(10s));
    }
    sent += Sent(*caller, Call(*caller, "nobody").ToJsonString());
    ASSERT_TRUE(caller->Receive(10s));
    Task forged = Call(*caller, "worker");
    // The text still goes out through the caller's socket, so the sender it names and the peer it
    // comes from disagree; the refusal reaches the caller.
    forged.SetSender("worker");
    sent += Sent(*caller, forged.ToJsonString());
    ASSERT_TRUE(caller->Receive(10s));
    sent += Sent(*caller, "not JSON");
    sent += Sent(*caller, R"({"task_key_type":1})");
    sent += Sent(*worker, R"({"task_key_type":"1"})");
    // No answer is awaited for the bad texts. The last one comes from the worker's socket, which
    // has no order relative to the caller's, so the status call must wait until its warning shows
    // that it was counted. The caller's own two precede the status call on the same socket.
    ASSERT_TRUE(logs.WaitFor("holds string", google::GLOG_WARNING, 10s));

    Task status = caller->MakeTask(TaskDetails::QueryResult, "router", v1);
    status.SetFunction(Router::s_statusFunction, {}, {});
    status.SetQueryResultNeeded(true);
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
    // Caller comes first both by joining and by name, so the indexes do not tell which order the
    // router uses.
    const DataStore::Array & members = report["member_list"].Elements();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0]["name"].ToString(), "caller");
    EXPECT_EQ(members[1]["name"].ToString(), "worker");
    EXPECT_EQ(members[1]["versions"].ToString(), v1.ToString());
    EXPECT_GE(members[1]["last_heard_ms"].ToInt(), 0);
    EXPECT_EQ(members[1]["dropped_sends"].ToInt(), 0);
}

TEST_F(RouterStatus, TasksAreLoggedOnlyWhenTracedAndWithControlBytesEscaped)
{
    for (const bool trace : {false, true})
    {
        SCOPED_TRACE(trace);
        Start(trace);
        // Made anew in each pass and before the Hellos, so the traced count holds this pass's
        // lines only: 2 Hellos and 10 calls make 12.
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
        // The message calls front() only when the check fails, and then the list has a line.
        if (!trace)
            EXPECT_TRUE(logs.Matching("Echo").empty()) << logs.Matching("Echo").front();
        else
        {
            ASSERT_EQ(lines.size(), 2u + calls);
            // The newline in the caller's name appears as the four characters \x0a, which keeps a
            // task on one log line.
            EXPECT_NE(lines.back().find("from new\\x0aline to worker cmd = Echo"), std::string::npos) << lines.back();
        }
        for (const std::string & line : logs.Matching("", google::GLOG_INFO))
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        // The old router must be gone before the next pass opens the same endpoint. The reset also
        // keeps the destructor from joining the thread a second time, which would throw.
        router->Stop();
        thread.join();
        router.reset();
    }
}

} // namespace
