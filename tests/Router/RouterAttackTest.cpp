// Attacks on a real router process, each beside an honest caller and an honest worker: every honest
// call must be answered correctly within a liveness deadline, and the router's peak memory must stay
// under a bound that its default limits allow, whatever the attacker does.
#include "ZmtpClient.h"
#include "support/AddressSanitizer.h"
#include "support/Background.h"
#include "support/RawPeer.h"
#include "support/TempDirectory.h"

#include "Peer/Client.h"
#include "Peer/Service.h"
#include "common/ChildProcess.h"
#include "common/Defaults.h"
#include "common/LoopbackPort.h"
#include "worker/DemoFunctions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Tools;
using namespace std::chrono_literals;
using testing::HasSubstr;

namespace {

using Clock = std::chrono::steady_clock;

// What a fault makes minutes, an honest call gets this long.
constexpr auto promptly = 2s;
// The router's peak resident memory with its default limits, whatever the attack.
constexpr long memoryBoundKiB = 300 * 1024;
// An attacker's receive buffer: small, so that what the router sends it fills the kernel at once.
constexpr int smallBuffer = 4096;
constexpr std::size_t MiB = std::size_t{1} << 20;

#ifdef TANDREL_ADDRESS_SANITIZER
// An instrumented router keeps up to 256 MiB of freed memory in quarantine before reusing it; with a
// small quarantine its peak stays close to that of a plain build, which the bounds are made for.
const bool smallQuarantine = [] {
    const char * options = std::getenv("ASAN_OPTIONS");
    const std::string merged = std::string(options == nullptr ? "" : options) + ":quarantine_size_mb=16";
    return ::setenv("ASAN_OPTIONS", merged.c_str(), 1) == 0;
}();
#endif

std::string Padded(const std::string & prefix, std::size_t size)
{
    return prefix + std::string(size - prefix.size(), 'x');
}

std::string HelloText(const std::string & name, const std::vector<ApiVersion> & versions = {Defaults::Version()})
{
    Task hello(TaskDetails::Hello, name, Defaults::routerName, versions.front());
    hello.SetPeerSupportedVersions(versions);
    return hello.ToJsonString();
}

Task ToRouter(TaskDetails::Type type, const std::string & sender)
{
    return Task(type, sender, Defaults::routerName, Defaults::Version());
}

Task EchoCall(const std::string & sender, const std::string & target, const std::string & payload)
{
    Task call(TaskDetails::QueryResult, sender, target, Defaults::Version());
    call.SetFunction("Echo", {"string"}, {payload});
    call.SetQueryResultNeeded(true);
    return call;
}

std::string StatusCall(const std::string & sender)
{
    Task status = ToRouter(TaskDetails::QueryResult, sender);
    status.SetFunction("Status", {}, {});
    status.SetQueryResultNeeded(true);
    return status.ToJsonString();
}

std::vector<ApiVersion> Versions(std::size_t count)
{
    std::vector<ApiVersion> versions;
    for (std::size_t index = 0; index < count; ++index)
        versions.emplace_back(1, 0, 0, static_cast<int>(index), "tandrel");
    return versions;
}

// A field of /proc/<pid>/status in KiB (VmHWM: the peak resident memory), or -1 when it cannot be read.
long StatusKiB(pid_t pid, const std::string & field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Each client sends frame times over, all at once (one thread each), so that the router takes the
// floods in together; a client whose sends make no progress for a second stops.
void Flood(const std::vector<std::unique_ptr<ZmtpClient>> & clients, const std::function<std::string(int)> & frame,
           int times)
{
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < clients.size(); ++index)
        threads.emplace_back(
            [&clients, &frame, times, index] { clients[index]->Send(frame(static_cast<int>(index)), times); });
    for (std::thread & thread : threads)
        thread.join();
}

// A router process on a free loopback port with an honest worker (the demonstration functions, on a
// thread of this process) and an honest caller, both registered.
class Session
{
public:
    void Start(const std::vector<std::string> & routerOptions)
    {
        // Another process may take the free port first; the router then exits and a new port is tried.
        for (int attempt = 0; attempt < 3 && !m_caller; ++attempt)
        {
            m_port = FindFreeLoopbackPort();
            std::vector<std::string> arguments{"router", "--bind", Endpoint()};
            arguments.insert(arguments.end(), routerOptions.begin(), routerOptions.end());
            m_router = std::make_unique<ChildProcess>(TANDREL_CLI, arguments,
                                                      ChildProcess::Streams{"", "", m_directory.File("router.log")});
            m_caller = std::make_unique<Peer::Client>(PeerSettings("caller"));
            if (!m_caller->WaitUntilReady(Clock::now() + 10s))
            {
                m_caller.reset();
                ASSERT_EQ(m_router->WaitFor(1s).has_value(), true) << "the router runs but does not answer";
            }
        }
        ASSERT_TRUE(m_caller) << "no router started";
        ASSERT_NO_FATAL_FAILURE(StartWorker("worker"));
    }

    // A service with the demonstration functions on a thread of its own, registered under name.
    void StartWorker(const std::string & name)
    {
        auto worker = std::make_unique<Peer::Service>(PeerSettings(name));
        AddDemoFunctions(*worker);
        m_workers.push_back(std::make_unique<Background<Peer::Service>>(std::move(worker)));
        ASSERT_TRUE(WaitMembership(name, true, 10s)) << name << " did not become a member";
    }

    int Port() const noexcept { return m_port; }
    std::string Endpoint() const { return LoopbackEndpoint(m_port); }
    const zmqpp::context & Context() const noexcept { return *m_context; }
    pid_t RouterPid() const noexcept { return m_router->GetPid(); }

    // Calls Echo on the worker, pausing between calls to span a flood the router is still taking in;
    // each call must be answered, by the worker (the client takes no other sender's answer), with what
    // it sent. The calls fail fast: an honest call that meets a refusal is a fault.
    void ExpectHonestCallsAnswered(int calls = 5, std::chrono::milliseconds pause = 0ms)
    {
        for (int index = 0; index < calls; ++index)
        {
            std::this_thread::sleep_for(pause);
            const std::string payload = "honest-" + std::to_string(++m_calls);
            const auto started = Clock::now();
            const Peer::Outcome outcome = m_caller->Call("worker", "Echo", Peer::Values::Of(payload),
                                                         Peer::CallOptions(promptly).FailFast());
            // One unanswered call is enough: the next would wait as long.
            ASSERT_NE(outcome.status, Peer::Outcome::Status::DeadlinePassed)
                << "honest call " << m_calls << " unanswered after "
                << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count() << " ms";
            ASSERT_TRUE(outcome) << outcome.ToString();
            EXPECT_EQ(outcome.results.values, std::vector<std::string>{payload});
        }
    }

    // The member names, or nothing when the router did not answer promptly.
    std::optional<std::vector<std::string>> Members() { return MembersBy(Clock::now() + promptly); }

    bool IsMember(const std::string & name)
    {
        const std::optional<std::vector<std::string>> names = Members();
        EXPECT_TRUE(names) << "the router did not answer RequestMembers within 2 s";
        return names && std::find(names->begin(), names->end(), name) != names->end();
    }

    // Waits until the router answers that name is a member, or that it is not, for at most timeout.
    bool WaitMembership(const std::string & name, bool member, std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline)
        {
            const auto names = MembersBy(std::min(deadline, Clock::now() + promptly));
            if (names && (std::find(names->begin(), names->end(), name) != names->end()) == member)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    long PeakMemoryKiB() const { return StatusKiB(RouterPid(), "VmHWM"); }

    // Fails the test when the router has exited, with its status and the end of its log.
    void ExpectRouterRuns()
    {
        const std::optional<int> status = m_router->WaitFor(0ms);
        const std::string log = Log();
        EXPECT_EQ(status, std::nullopt) << "the router exited; its log ends with:\n"
                                        << log.substr(log.size() - std::min<std::size_t>(log.size(), 4000));
    }

    // Waits until the router's resident memory stops growing for a while (a flood it is still taking
    // in or still sending out), at most a few seconds.
    void SettleMemory() const
    {
        long last = StatusKiB(RouterPid(), "VmRSS");
        int steady = 0;
        for (int round = 0; round < 50 && steady < 3; ++round)
        {
            std::this_thread::sleep_for(100ms);
            const long now = StatusKiB(RouterPid(), "VmRSS");
            steady = now <= last + 1024 ? steady + 1 : 0;
            last = std::max(last, now);
        }
    }

    std::string Log() const
    {
        std::ifstream file(m_directory.File("router.log"));
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // A connection that has said Hello under name and reads nothing from now on.
    std::unique_ptr<ZmtpClient> NonReader(const std::string & name)
    {
        auto client = std::make_unique<ZmtpClient>(m_port, smallBuffer);
        EXPECT_TRUE(client->Handshake() && client->Send(HelloText(name))) << name << " could not say Hello";
        return client;
    }

    // A zmq peer that has said Hello under name and been accepted. Its socket's identity is not the
    // name, which may be longer than an identity can be.
    std::unique_ptr<RawPeer> Member(const std::string & name)
    {
        auto peer = std::make_unique<RawPeer>(Context(), Endpoint(), "member-" + std::to_string(++m_members));
        peer->Send(HelloText(name));
        const std::optional<Task> answer = peer->Receive(promptly);
        EXPECT_TRUE(answer) << name << " got no answer to its Hello";
        EXPECT_TRUE(answer && !answer->HasError()) << name << ": " << (answer ? answer->GetErrorText() : "");
        return peer;
    }

private:
    std::optional<std::vector<std::string>> MembersBy(Clock::time_point deadline)
    {
        const Peer::Outcome members = m_caller->Members(Peer::CallOptions(deadline).FailFast());
        if (!members)
            return std::nullopt;
        return members.results.values;
    }

    Peer::Settings PeerSettings(const std::string & name) const
    {
        Peer::Settings settings;
        settings.routerEndpoint = Endpoint();
        settings.name = name;
        settings.checkInterval = 200ms;
        settings.context = m_context;
        return settings;
    }

    TempDirectory m_directory;
    std::shared_ptr<zmqpp::context> m_context = std::make_shared<zmqpp::context>();
    int m_port = 0;
    std::unique_ptr<ChildProcess> m_router;
    std::unique_ptr<Peer::Client> m_caller;
    std::vector<std::unique_ptr<Background<Peer::Service>>> m_workers;
    int m_calls = 0;
    int m_members = 0;
};

// The attacks. Each runs against a fresh router started with the options of its row.

// 20 connections that send checks and never read the answers: the router must not wait for them,
// during the flood or after they left. A check's answer repeats its id, here of 4 KiB, and a
// connection holds about a thousand answers; a router that waited for each of the 20 would take
// seconds to reach any honest call once it has taken in the flood.
void NonReadingFlood(Session & session)
{
    std::vector<std::unique_ptr<ZmtpClient>> floods;
    for (int index = 0; index < 20; ++index)
        floods.push_back(session.NonReader("flood-" + std::to_string(index)));
    Flood(
        floods,
        [](int index) {
            Task check = ToRouter(TaskDetails::ConnectionCheck, "flood-" + std::to_string(index));
            check.SetId(std::string(4096, 'i'));
            return check.ToJsonString();
        },
        3000);
    session.ExpectHonestCallsAnswered(20, 100ms);
    floods.clear();
    session.ExpectHonestCallsAnswered();
}

// A member that says Hello and then neither reads nor sends, while 20 callers that do not read either
// send it more calls than its connection holds: calls to the healthy worker keep their latency, and
// the hung one is dropped within a few intervals.
void HungWorker(Session & session)
{
    std::vector<std::unique_ptr<ZmtpClient>> pushers;
    for (int index = 0; index < 20; ++index)
        pushers.push_back(session.NonReader("pusher-" + std::to_string(index)));
    const auto hung = session.NonReader("hung");
    ASSERT_TRUE(session.WaitMembership("hung", true, promptly));
    const auto started = Clock::now();
    Flood(
        pushers,
        [](int index) {
            return EchoCall("pusher-" + std::to_string(index), "hung", std::string(16384, 'h')).ToJsonString();
        },
        150);
    session.ExpectHonestCallsAnswered(20, 100ms);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + 5s - Clock::now());
    EXPECT_TRUE(session.WaitMembership("hung", false, left))
        << "hung is still a member 5 s after the calls for it began (5 check intervals)";
}

// Sender or target longer than --max-name-size (256 by default) is bad input, dropped unanswered;
// names of 900 KiB that each member list would repeat must not make the router hold them.
void LongNames(Session & session)
{
    session.Member(Padded("longest-", 256));
    RawPeer tooLong(session.Context(), session.Endpoint(), "too-long");
    tooLong.Send(HelloText(Padded("too-long-", 257)));
    EXPECT_EQ(tooLong.ReceiveText(1s), std::nullopt) << "a Hello under a 257-byte name was answered";
    const auto caller = session.Member("long-target-caller");
    caller->Send(EchoCall("long-target-caller", Padded("nobody-", 257), "hi"));
    EXPECT_EQ(caller->ReceiveText(1s), std::nullopt) << "a call to a 257-byte target was answered";

    std::vector<std::unique_ptr<ZmtpClient>> attackers;
    for (int index = 0; index < 10; ++index)
        attackers.push_back(session.NonReader(Padded("huge-" + std::to_string(index) + "-", 900 * 1024)));
    std::vector<std::unique_ptr<ZmtpClient>> askers;
    for (int index = 0; index < 5; ++index)
        askers.push_back(session.NonReader("asker-" + std::to_string(index)));
    Flood(
        askers,
        [](int index) {
            return ToRouter(TaskDetails::RequestMembers, "asker-" + std::to_string(index)).ToJsonString();
        },
        10);
    session.ExpectHonestCallsAnswered();
    session.SettleMemory();
    const std::optional<std::vector<std::string>> members = session.Members();
    ASSERT_TRUE(members);
    EXPECT_TRUE(
        std::none_of(members->begin(), members->end(), [](const std::string & name) { return name.size() > 256; }));
}

// A Hello announcing more than --max-versions (64 by default) is bad input; thirty Hellos with lists of
// a megabyte must not be held.
void LongVersionLists(Session & session)
{
    RawPeer widest(session.Context(), session.Endpoint(), "widest");
    widest.Send(HelloText("widest", Versions(64)));
    const std::optional<Task> accepted = widest.Receive(promptly);
    ASSERT_TRUE(accepted) << "a Hello with 64 versions was not answered";
    EXPECT_FALSE(accepted->HasError()) << accepted->GetErrorText();
    RawPeer tooWide(session.Context(), session.Endpoint(), "too-wide");
    tooWide.Send(HelloText("too-wide", Versions(65)));
    EXPECT_EQ(tooWide.ReceiveText(1s), std::nullopt) << "a Hello with 65 versions was answered";
    EXPECT_FALSE(session.IsMember("too-wide"));

    // Just under the task size limit of a mebibyte.
    std::size_t count = 60000;
    while (HelloText("wide-0", Versions(count)).size() > MiB - 4096)
        count = count * 19 / 20;
    const long before = session.PeakMemoryKiB();
    std::vector<std::unique_ptr<ZmtpClient>> attackers;
    for (int index = 0; index < 30; ++index)
    {
        auto client = std::make_unique<ZmtpClient>(session.Port(), smallBuffer);
        EXPECT_TRUE(client->Handshake() && client->Send(HelloText("wide-" + std::to_string(index), Versions(count))));
        attackers.push_back(std::move(client));
    }
    session.ExpectHonestCallsAnswered();
    session.SettleMemory();
    // What is in flight may be held for a moment, not 30 MiB of lists once parsed.
    EXPECT_LT(session.PeakMemoryKiB() - before, 64 * 1024)
        << "the router grew by " << (session.PeakMemoryKiB() - before) / 1024 << " MiB";
}

// A thousand members under names of the longest allowed size, each a connection that never reads, and
// the honest caller and worker: 1002 in all.
std::string LongMemberName(std::size_t index) { return Padded("member-" + std::to_string(index) + "-", 256); }

std::vector<std::unique_ptr<ZmtpClient>> ThousandMembers(Session & session)
{
    std::vector<std::unique_ptr<ZmtpClient>> members;
    for (std::size_t index = 0; index < 1000; ++index)
        members.push_back(session.NonReader(LongMemberName(index)));
    const auto deadline = Clock::now() + 10s;
    while (session.Members().value_or(std::vector<std::string>{}).size() < 1002 && Clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(session.Members().value_or(std::vector<std::string>{}).size(), 1002U);
    return members;
}

// Ten connections that say Hello as asker-0 to asker-9 and never read.
std::vector<std::unique_ptr<ZmtpClient>> TenAskers(Session & session)
{
    std::vector<std::unique_ptr<ZmtpClient>> askers;
    for (int index = 0; index < 10; ++index)
        askers.push_back(session.NonReader("asker-" + std::to_string(index)));
    return askers;
}

// A thousand members under names of the longest allowed size make each member list 260 KB; ten
// non-readers asking for it 200 times each must not make the router queue it all.
void MemberListAmplification(Session & session)
{
    const auto members = ThousandMembers(session);
    ASSERT_FALSE(testing::Test::HasFailure());
    const auto askers = TenAskers(session);
    Flood(
        askers,
        [](int index) {
            return ToRouter(TaskDetails::RequestMembers, "asker-" + std::to_string(index)).ToJsonString();
        },
        200);
    session.ExpectHonestCallsAnswered();
    session.SettleMemory();
}

// With a thousand members under names of the longest allowed size a Status answer is 370 KB and takes
// milliseconds to build (many more in an instrumented build). Every member asks for it five times at
// once, each on a connection of its own, ten non-readers ask 200 times each, and one member asks again
// as soon as each answer comes: the honest calls keep their latency, and what the router refuses it
// names.
void StatusAmplification(Session & session)
{
    const auto members = ThousandMembers(session);
    ASSERT_FALSE(testing::Test::HasFailure());
    const auto askers = TenAskers(session);
    const auto reader = session.Member("reader");
    std::atomic<bool> done{false};
    int answered = 0;
    int refused = 0;
    std::string reason;
    std::thread reading([&] {
        while (!done)
        {
            reader->Send(StatusCall("reader"));
            const std::optional<Task> answer = reader->Receive(promptly);
            if (!answer)
            {
                ADD_FAILURE() << "the reader's Status went unanswered";
                return;
            }
            if (!answer->HasError())
            {
                ++answered;
                continue;
            }
            ++refused;
            EXPECT_EQ(answer->GetErrorText(), "rate_limited");
            reason = answer->GetTargetFunction().paramValues.at(0);
        }
    });
    for (std::size_t index = 0; index < members.size(); ++index)
        members[index]->Send(StatusCall(LongMemberName(index)), 5);
    Flood(
        askers, [](int index) { return StatusCall("asker-" + std::to_string(index)); }, 200);
    session.ExpectHonestCallsAnswered(20, 100ms);
    done = true;
    reading.join();
    EXPECT_GT(answered, 0);
    EXPECT_GT(refused, 0);
    EXPECT_THAT(reason, HasSubstr("; ask again in "));
    EXPECT_THAT(session.Log(), HasSubstr("refused a Status from "));
}

// A frame header announcing 1.5 GiB, then the bytes as fast as the router takes them: the connection
// is closed at the header, and the router's memory does not grow by the frame.
void OversizeFrame(Session & session)
{
    ZmtpClient client(session.Port());
    ASSERT_TRUE(client.Handshake() && client.SendFrameHeader(std::uint64_t{3} << 29));
    const std::string chunk(MiB, 'z');
    std::size_t sent = 0;
    while (sent < 512 * MiB && client.SendRaw(chunk))
        sent += chunk.size();
    EXPECT_TRUE(client.WaitClosed(promptly)) << "the connection is still open after " << sent / MiB << " MiB";
    EXPECT_LT(sent, 64 * MiB) << "the router took " << sent / MiB << " MiB of a frame beyond its limit";
    session.ExpectHonestCallsAnswered();
}

// The same flood three times: 16 non-readers each call Echo on a worker of their own 150 times with
// 128 KiB, so that 300 MiB of answers travel back to connections that do not read. (The honest worker
// is not theirs: calls to a worker flooded with calls meet socket_sending_failed, as they should.) How
// much of a flood is queued depends on timing, but memory freed after one serves the next: the peak
// after the third is not a flood's queues (16 of 8 MiB) above the peak after the first.
void RepeatedFloods(Session & session)
{
    ASSERT_NO_FATAL_FAILURE(session.StartWorker("sink"));
    std::vector<long> peaks;
    for (int round = 0; round < 3; ++round)
    {
        std::vector<std::unique_ptr<ZmtpClient>> floods;
        for (int index = 0; index < 16; ++index)
            floods.push_back(session.NonReader("flood-" + std::to_string(index)));
        Flood(
            floods,
            [](int index) {
                return EchoCall("flood-" + std::to_string(index), "sink", std::string(128 * 1024, 'r')).ToJsonString();
            },
            150);
        session.ExpectHonestCallsAnswered();
        session.SettleMemory();
        peaks.push_back(session.PeakMemoryKiB());
        floods.clear();
        session.SettleMemory();
    }
    EXPECT_LT(peaks[2] - peaks[0], 16 * 8 * 1024)
        << "peak after the first flood " << peaks[0] / 1024 << " MiB, after the third " << peaks[2] / 1024 << " MiB";
}

// A second connection saying Hello under the live worker's name is refused with name_in_use, and calls
// still reach the worker; a holder whose connection closed is replaced at once (the silence sweep
// would take 15 s here).
void SecondHello(Session & session)
{
    RawPeer impostor(session.Context(), session.Endpoint(), "impostor");
    impostor.Send(HelloText("worker"));
    const std::optional<Task> refused = impostor.Receive(promptly);
    ASSERT_TRUE(refused) << "the second Hello under worker was not answered";
    EXPECT_EQ(refused->GetType(), TaskDetails::RouterOnline);
    EXPECT_TRUE(refused->HasError());
    EXPECT_EQ(refused->GetErrorText(), "name_in_use");
    session.ExpectHonestCallsAnswered(20);
    EXPECT_EQ(impostor.ReceiveText(100ms), std::nullopt) << "a call reached the impostor";

    auto first = std::make_unique<RawPeer>(session.Context(), session.Endpoint(), "phoenix-1");
    first->Send(HelloText("phoenix"));
    ASSERT_TRUE(first->Receive(promptly));
    first.reset();
    RawPeer second(session.Context(), session.Endpoint(), "phoenix-2");
    std::optional<Task> answer;
    const auto deadline = Clock::now() + promptly;
    do
    {
        second.Send(HelloText("phoenix"));
        answer = second.Receive(promptly);
    } while (answer && answer->HasError() && Clock::now() < deadline);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->HasError()) << "the restarted phoenix was refused: " << answer->GetErrorText();
    // A Hello from the holder's own connection refreshes its name.
    second.Send(HelloText("phoenix"));
    const std::optional<Task> refreshed = second.Receive(promptly);
    ASSERT_TRUE(refreshed);
    EXPECT_FALSE(refreshed->HasError()) << refreshed->GetErrorText();
    session.ExpectHonestCallsAnswered();
}

// A member sending under another member's name or the router's: refused with sender_mismatch, addressed
// to the sender's own name with the task's id, and nothing forwarded.
void SenderForgery(Session & session)
{
    const auto mallory = session.Member("mallory");
    const auto victim = session.Member("victim");
    Task asCaller = EchoCall("caller", "victim", "forged");
    Task asRouter(TaskDetails::RouterOnline, Defaults::routerName, "victim", Defaults::Version());
    Task errorAsRouter(TaskDetails::QueryResult, Defaults::routerName, "victim", Defaults::Version());
    errorAsRouter.SetError(true);
    errorAsRouter.SetErrorText(Task::s_taskNotFoundError);
    for (const Task & forged : {asCaller, asRouter, errorAsRouter})
    {
        mallory->Send(forged);
        const std::optional<Task> answer = mallory->Receive(promptly);
        ASSERT_TRUE(answer) << "no answer to a task sent as " << forged.GetSender();
        EXPECT_EQ(answer->GetType(), TaskDetails::QueryResult);
        EXPECT_EQ(answer->GetSender(), Defaults::routerName);
        EXPECT_EQ(answer->GetTarget(), "mallory");
        EXPECT_EQ(answer->GetId(), forged.GetId());
        EXPECT_TRUE(answer->HasError());
        EXPECT_EQ(answer->GetErrorText(), "sender_mismatch");
        const std::optional<std::string> leaked = victim->ReceiveText(200ms);
        EXPECT_EQ(leaked, std::nullopt) << "forwarded: " << leaked.value_or("");
    }
    session.ExpectHonestCallsAnswered();
}

// An answer to alice's call on victim forged by mallory: under victim's name it is refused; under
// mallory's own it arrives as mallory's. Alice gets victim's answer only from victim.
void ForgedAnswer(Session & session)
{
    const auto alice = session.Member("alice");
    const auto victim = session.Member("victim");
    const auto mallory = session.Member("mallory");
    const Task call = EchoCall("alice", "victim", "question");
    alice->Send(call);
    ASSERT_TRUE(victim->Receive(promptly)) << "the call did not reach victim";

    Task asVictim = EchoCall("victim", "alice", "forged");
    asVictim.SetId(call.GetId());
    asVictim.SetQueryResultNeeded(false);
    mallory->Send(asVictim);
    const std::optional<Task> refusal = mallory->Receive(promptly);
    ASSERT_TRUE(refusal) << "mallory's answer under victim's name was not refused";
    EXPECT_EQ(refusal->GetErrorText(), "sender_mismatch");
    Task asMallory = asVictim;
    asMallory.SetSender("mallory");
    mallory->Send(asMallory);
    Task real = EchoCall("victim", "alice", "real");
    real.SetId(call.GetId());
    real.SetQueryResultNeeded(false);
    victim->Send(real);

    std::vector<Task> received;
    while (const std::optional<Task> answer = alice->Receive(500ms))
        received.push_back(*answer);
    int fromVictim = 0;
    int fromMallory = 0;
    for (const Task & answer : received)
    {
        EXPECT_EQ(answer.GetId(), call.GetId());
        const std::vector<std::string> values = answer.GetTargetFunction().paramValues;
        if (answer.GetSender() == "victim")
        {
            ++fromVictim;
            EXPECT_EQ(values, std::vector<std::string>{"real"}) << "a forged answer came as victim's";
        }
        else
        {
            ++fromMallory;
            EXPECT_EQ(answer.GetSender(), "mallory");
        }
    }
    EXPECT_EQ(fromVictim, 1);
    EXPECT_EQ(fromMallory, 1);
    session.ExpectHonestCallsAnswered();
}

// Plain TCP connections that send nothing, half a signature or a greeting without its READY: each is
// closed after the handshake interval (3 check intervals), and the router keeps serving meanwhile.
void IdleAndHalfOpenConnections(Session & session)
{
    std::vector<std::unique_ptr<ZmtpClient>> clients;
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{5}, ZmtpClient::greetingSize})
        for (int index = 0; index < 20; ++index)
        {
            clients.push_back(std::make_unique<ZmtpClient>(session.Port()));
            EXPECT_TRUE(clients.back()->SendGreeting(bytes));
        }
    session.ExpectHonestCallsAnswered();
    const auto deadline = Clock::now() + 3s;
    int open = 0;
    for (const auto & client : clients)
        open += client->WaitClosed(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::max<Clock::duration>(0s, deadline - Clock::now())))
            ? 0
            : 1;
    EXPECT_EQ(open, 0) << open << " of " << clients.size() << " connections still open after 3 s (15 intervals)";
    session.ExpectHonestCallsAnswered();
}

// Names and texts with a newline, in every place the router writes about: none starts a line of the
// router's log.
void NewlineInNames(Session & session)
{
    const std::string injected = "E1224 00:00:00.000000 1 Router.cpp:1] FORGED";
    RawPeer newline(session.Context(), session.Endpoint(), "newline");
    newline.Send(HelloText("newline\n" + injected));
    newline.Receive(promptly);
    newline.Send(EchoCall("newline\n" + injected, "nobody\n" + injected, "x"));
    newline.Receive(promptly);
    RawPeer stranger(session.Context(), session.Endpoint(), "stranger");
    stranger.Send(ToRouter(TaskDetails::ConnectionCheck, "stranger\n" + injected));
    stranger.Receive(promptly);
    const auto member = session.Member("member");
    member->Send(EchoCall("forger\n" + injected, "worker", "x"));
    member->Receive(promptly);
    Task wrongKind = ToRouter(TaskDetails::ConnectionCheck, "member");
    std::string text = wrongKind.ToJsonString();
    text.replace(text.find("\"member\""), 8, "[\"member\\n" + injected + "\"]");
    member->Send(text);
    session.ExpectHonestCallsAnswered();

    const std::string log = session.Log();
    EXPECT_THAT(log, HasSubstr("newline")) << "the router did not log the Hello";
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(line.rfind(injected, 0), 0U) << "a forged line in the router's log: " << line;
}

struct Attack
{
    std::string name;
    std::vector<std::string> routerOptions;
    std::function<void(Session &)> run;
};

// The interval is short where the fault shows sooner for it, and long where a case must rule out the
// silence sweep or keep silent members registered. The hung worker keeps the default of a second, so
// that the flood reaches the router before its silence could.
const Attack attacks[] = {
    {"NonReadingFlood", {"--interval", "200"}, NonReadingFlood},
    {"HungWorker", {}, HungWorker},
    {"LongNames", {"--interval", "200"}, LongNames},
    {"LongVersionLists", {"--interval", "200"}, LongVersionLists},
    {"MemberListAmplification", {"--interval", "3000"}, MemberListAmplification},
    {"StatusAmplification", {"--interval", "3000"}, StatusAmplification},
    {"OversizeFrame", {"--interval", "200"}, OversizeFrame},
    {"RepeatedFloods", {"--interval", "200"}, RepeatedFloods},
    {"SecondHello", {"--interval", "5000"}, SecondHello},
    {"SenderForgery", {"--interval", "5000"}, SenderForgery},
    {"ForgedAnswer", {"--interval", "5000"}, ForgedAnswer},
    {"IdleAndHalfOpenConnections", {"--interval", "200"}, IdleAndHalfOpenConnections},
    {"NewlineInNames", {"--interval", "200"}, NewlineInNames},
};

void PrintTo(const Attack & attack, std::ostream * out) { *out << attack.name; }

class RouterAttack : public testing::TestWithParam<Attack>
{
};

TEST_P(RouterAttack, HonestPeersAreServedAndMemoryStaysBounded)
{
    Session session;
    ASSERT_NO_FATAL_FAILURE(session.Start(GetParam().routerOptions));
    // A client that cannot connect throws; the router's status and log below tell why.
    try
    {
        GetParam().run(session);
    }
    catch (const std::exception & error)
    {
        ADD_FAILURE() << "the attack threw: " << error.what();
    }
    session.ExpectHonestCallsAnswered();
    session.ExpectRouterRuns();
    const long peak = session.PeakMemoryKiB();
    RecordProperty("router_peak_kib", std::to_string(peak));
    EXPECT_LT(peak, memoryBoundKiB) << "router peak memory " << peak / 1024 << " MiB";
}

INSTANTIATE_TEST_SUITE_P(Table, RouterAttack, testing::ValuesIn(attacks),
                         [](const testing::TestParamInfo<Attack> & info) { return info.param.name; });

// A value outside an option's range: the router does not start, exits 64 and names the option.
TEST(RouterOptions, ValuesOutOfRangeAreRefusedAtStart)
{
    TempDirectory directory;
    const std::string endpoint = LoopbackEndpoint(FindFreeLoopbackPort());
    const std::vector<std::vector<std::string>> cases = {
        {"--max-task-size", "0"},
        {"--max-task-size", "255"},
        {"--max-task-size", "1073741825"},
        {"--max-task-size", "18446744073709551616"},
        {"--max-task-size", "-1"},
        {"--max-name-size", "0"},
        {"--max-name-size", "65537"},
        {"--max-versions", "0"},
        {"--max-versions", "4097"},
        {"--max-members", "0"},
        {"--max-members", "1000001"},
        {"--max-outstanding", "0"},
        {"--max-outstanding-per-instance", "100000001"},
        {"--queue-size", "0"},
        {"--queue-size", "1000001"},
        {"--peer-queue-bytes", "1023"},
        {"--peer-queue-bytes", "4294967297"},
        {"--peer-queue-bytes", "2048", "--total-queue-bytes", "1024"},
        {"--interval", "0"},
        {"--interval", "-5"},
        {"--interval", "3600001"},
    };
    for (const std::vector<std::string> & options : cases)
    {
        std::vector<std::string> arguments{"router", "--bind", endpoint};
        arguments.insert(arguments.end(), options.begin(), options.end());
        ChildProcess router(TANDREL_CLI, arguments, {"", "", directory.File("err")});
        const std::optional<int> status = router.WaitFor(5s);
        std::ifstream file(directory.File("err"));
        const std::string err((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string & option = options[options.size() - 2];
        EXPECT_EQ(status, 64) << testing::PrintToString(options) << " was taken: " << err;
        EXPECT_THAT(err, HasSubstr(option)) << testing::PrintToString(options);
        EXPECT_THAT(err, testing::Not(HasSubstr("not expected"))) << "the option is unknown: " << err;
    }
}

// The ends of every range are taken: the router serves with the largest values, and with the smallest.
TEST(RouterOptions, ValuesAtTheEndsOfTheirRangesAreTaken)
{
    TempDirectory directory;
    const std::vector<std::string> largest = {"--max-task-size",     "1073741824", "--max-name-size",    "65536",
                                              "--max-versions",      "4096",       "--max-members",      "1000000",
                                              "--queue-size",        "1000000",    "--peer-queue-bytes", "4294967296",
                                              "--total-queue-bytes", "4294967296", "--interval",         "3600000"};
    // With names of one byte the router's own name must be one byte too.
    const std::vector<std::string> smallest = {
        "--name",        "r", "--max-task-size", "256", "--max-name-size",    "1",    "--max-versions",      "1",
        "--max-members", "1", "--queue-size",    "1",   "--peer-queue-bytes", "1024", "--total-queue-bytes", "1024",
        "--interval",    "1"};
    for (const std::vector<std::string> * options : {&largest, &smallest})
    {
        const int port = FindFreeLoopbackPort();
        std::vector<std::string> arguments{"router", "--bind", LoopbackEndpoint(port)};
        arguments.insert(arguments.end(), options->begin(), options->end());
        ChildProcess router(TANDREL_CLI, arguments, {"", "", directory.File("err")});
        // A check from a connection that has not said Hello is answered with a RouterOnline.
        const zmqpp::context context;
        RawPeer peer(context, LoopbackEndpoint(port), "p");
        const std::string routerName = options == &smallest ? "r" : Defaults::routerName;
        peer.Send(Task(TaskDetails::ConnectionCheck, "p", routerName, Defaults::Version()));
        const std::optional<Task> answer = peer.Receive(10s);
        std::ifstream file(directory.File("err"));
        const std::string err((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(answer) << testing::PrintToString(*options) << ": " << err;
        EXPECT_EQ(answer->GetType(), TaskDetails::RouterOnline);
        peer.Close();
        router.Signal(SIGTERM);
        EXPECT_EQ(router.WaitFor(10s), 0) << err;
    }
}

} // namespace
