// A router process with a certificate and an allow-list: who may connect, which names a key may take,
// that a connection cannot speak under a name registered with another key, and the command's options.
#include "support/TempDirectory.h"

#include "IPC/Task/Task.h"
#include "Peer/Certificate.h"
#include "common/ChildProcess.h"
#include "common/Defaults.h"
#include "router/Router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zmq.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Tools;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using Clock = std::chrono::steady_clock;

// A DEALER on the router with CURVE keys of its own (or none), and the handshake's outcome as its
// socket monitor reports it.
class CurvePeer
{
public:
    // Without own, a plain peer; identity, when given, is the socket's routing id.
    CurvePeer(const zmqpp::context & context, const std::string & endpoint, const Peer::Certificate * own,
              const std::string & routerKey, const std::string & identity = "")
        : m_socket(context, zmqpp::socket_type::dealer)
        , m_monitor(context, zmqpp::socket_type::pair)
    {
        // Every peer publishes its socket events on an inproc endpoint of its own. Endpoint names
        // must be unique within a context, and the tests keep several peers alive on one context,
        // so a running number tells them apart: the first peer gets curve-peer-monitor-1.
        static std::atomic<int> count{0};
        const std::string monitor = "inproc://curve-peer-monitor-" + std::to_string(++count);
        // With no linger, closing the socket drops whatever was not sent. A refused peer may still
        // hold queued messages, and with the default linger ending the context could wait for them
        // without limit.
        m_socket.set(zmqpp::socket_option::linger, 0);
        // These short timeouts turn blocking calls into polling steps. The loops below look at
        // their deadline between steps, so a call can overrun its timeout by about one step of 100
        // ms.
        m_socket.set(zmqpp::socket_option::receive_timeout, 100);
        m_socket.set(zmqpp::socket_option::send_timeout, 100);
        // A routing id applies to connections made after it is set, so this has to come before
        // connect, as do the CURVE keys below.
        if (!identity.empty())
            m_socket.set(zmqpp::socket_option::identity, identity);
        if (own != nullptr)
        {
            // Knowing the server's public key makes this socket the CURVE client. Given a key
            // other than the router's, the handshake fails even if own is on the allow-list.
            m_socket.set(zmqpp::socket_option::curve_server_key, routerKey);
            m_socket.set(zmqpp::socket_option::curve_public_key, own->PublicKey());
            m_socket.set(zmqpp::socket_option::curve_secret_key, own->SecretKey());
        }
        // Monitoring starts before the socket connects, so that the handshake's outcome cannot
        // slip past. This call also binds the inproc endpoint that m_monitor connects to. The mask
        // lets through the one success event and the three kinds of failure, so any event that
        // arrives is an outcome.
        m_socket.monitor(monitor,
                         ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL |
                             ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL | ZMQ_EVENT_HANDSHAKE_FAILED_AUTH);
        m_monitor.set(zmqpp::socket_option::receive_timeout, 100);
        m_monitor.set(zmqpp::socket_option::linger, 0);
        m_monitor.connect(monitor);
        m_socket.connect(endpoint);
    }

    // Fields are destroyed in reverse order, m_monitor before m_socket. Stopping the monitor first
    // ends the publishing of events while the reading end still exists.
    ~CurvePeer() { m_socket.unmonitor(); }

    CurvePeer(const CurvePeer &) = delete;
    CurvePeer & operator=(const CurvePeer &) = delete;

    // The first handshake event within timeout: ZMQ_EVENT_HANDSHAKE_SUCCEEDED or one of the failures.
    std::optional<int> Handshake(std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline)
        {
            zmqpp::message event;
            std::uint16_t number = 0;
            if (m_monitor.receive(event) && event.size(0) >= sizeof number)
            {
                // The first frame of a monitor event starts with the event number as 16 bits in
                // host byte order, followed by a 32-bit value. Copying the bytes avoids reading
                // through a pointer that may not be aligned.
                std::memcpy(&number, event.raw_data(0), sizeof number);
                return number;
            }
        }
        return std::nullopt;
    }

    // False when no connection took it within the send timeout.
    bool Send(const Task & task) { return m_socket.send(task.ToJsonString()); }

    // Tries at least once, whatever the timeout: Receive(0ms) still waits up to the socket's 100
    // ms for a message. Handshake, in contrast, returns at once when given no time.
    std::optional<Task> Receive(std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        do
        {
            std::string text;
            if (m_socket.receive(text))
                return Task(text);
        } while (Clock::now() < deadline);
        return std::nullopt;
    }

    // Sends task until an answer comes (a connection refused for its routing id tries again), at most
    // for timeout.
    std::optional<Task> Exchange(const Task & task, std::chrono::milliseconds timeout = 10s)
    {
        // The task is sent anew in each round that brings no answer within 200 ms, so the router
        // may get it more than once; use it for tasks that can bear repeating. The first message
        // to arrive counts as the answer and is not matched against the task.
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline)
        {
            // A failed send has already waited out the send timeout, so going round again does not
            // spin.
            if (!Send(task))
                continue;
            if (std::optional<Task> answer = Receive(200ms))
                return answer;
        }
        return std::nullopt;
    }

private:
    zmqpp::socket m_socket;
    zmqpp::socket m_monitor;
};

// Announces a single supported version, the same one the message itself is written in.
Task Hello(const std::string & name)
{
    Task hello(TaskDetails::Hello, name, Defaults::routerName, Defaults::Version());
    hello.SetPeerSupportedVersions({Defaults::Version()});
    return hello;
}

Task ToRouter(TaskDetails::Type type, const std::string & sender)
{
    return Task(type, sender, Defaults::routerName, Defaults::Version());
}

// Keys for the router and three peers, the peers' public certificates in the allow-list folder, and a
// key that is on no list.
class CurveRouter : public testing::Test
{
protected:
    CurveRouter()
    {
        ::mkdir(allow.c_str(), 0700);
        ::mkdir(keys.c_str(), 0700);
        // Write leaves a pair of files, the public certificate under the given path and the secret
        // one beside it as router.key_secret, which StartRouter hands to the command.
        routerKeys.Write(keys + "/router.key");
        for (const Peer::Certificate * peer : {&worker, &caller, &twoNames})
            peer->Write(allow + "/" + peer->Names().front() + ".key");
    }

    // Returns without waiting for the router to listen. Peers may connect earlier, since ZeroMQ
    // keeps retrying in the background, and Exchange repeats its task until there is an answer. It
    // is not part of the constructor because one test runs the command with options of its own.
    void StartRouter()
    {
        router = std::make_unique<ChildProcess>(TANDREL_CLI,
                                                std::vector<std::string>{"router", "--bind", endpoint, "--interval",
                                                                         "60000", "--curve-secret",
                                                                         keys + "/router.key_secret", "--allow", allow},
                                                ChildProcess::Streams{"", "", directory.File("router.log")});
    }

    // The method has the same name as the namespace Peer. Peer::Certificate still works inside the
    // class, because the lookup of a name before :: ignores functions.
    std::unique_ptr<CurvePeer> Peer(const Peer::Certificate * own, const std::string & identity = "")
    {
        return std::make_unique<CurvePeer>(context, endpoint, own, routerKeys.PublicKey(), identity);
    }

    // A peer with own's key that has said Hello as name and been taken.
    std::unique_ptr<CurvePeer> Member(const Peer::Certificate & own, const std::string & name)
    {
        auto peer = Peer(&own);
        const std::optional<Task> answer = peer->Exchange(Hello(name));
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void. After a failure the peer is returned all the same and the test goes on.
        EXPECT_TRUE(answer && answer->GetType() == TaskDetails::RouterOnline && !answer->HasError())
            << name << ": " << (answer ? answer->ToString() + " " + answer->GetErrorText() : "no answer");
        return peer;
    }

    // The name must be the one the peer's connection is registered under, or the router answers
    // with an error instead of the list. Without any answer the result is an empty list, next to
    // the recorded failure.
    static std::vector<std::string> Members(CurvePeer & peer, const std::string & name)
    {
        const std::optional<Task> answer = peer.Exchange(ToRouter(TaskDetails::RequestMembers, name));
        EXPECT_TRUE(answer && answer->GetType() == TaskDetails::RequestMembers);
        return answer ? answer->GetMembersList() : std::vector<std::string>{};
    }

    std::string Log() const
    {
        std::ifstream file(directory.File("router.log"));
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // The order of the fields matters. The paths below are built from directory, so it comes first
    // and is removed last; router comes last, so the child process object goes before the context
    // and the folder it works in.
    TempDirectory directory;
    const std::string endpoint = directory.Endpoint("router");
    const std::string allow = directory.File("allow");
    const std::string keys = directory.File("keys");
    const Peer::Certificate routerKeys = Peer::Certificate::Generate({"router"});
    const Peer::Certificate worker = Peer::Certificate::Generate({"worker"});
    const Peer::Certificate caller = Peer::Certificate::Generate({"caller"});
    const Peer::Certificate twoNames = Peer::Certificate::Generate({"alpha", "beta"});
    // Carries the same name as worker but a different key, so a refusal can only be due to the
    // key.
    const Peer::Certificate stranger = Peer::Certificate::Generate({"worker"});
    zmqpp::context context;
    std::unique_ptr<ChildProcess> router;
};

TEST_F(CurveRouter, OnlyKeysOnTheListCompleteAHandshake)
{
    StartRouter();
    // An answered Hello proves that the router is up and has written its opening log lines, which
    // the next check relies on.
    const auto member = Member(caller, "caller");
    EXPECT_THAT(Log(), HasSubstr("router takes CURVE connections only, from the 3 keys of its allow-list"));

    // Three ways to fail: a key that is not listed, no CURVE at all, and a listed key used with
    // the wrong server key.
    const auto unlisted = Peer(&stranger);
    const auto plain = Peer(nullptr);
    const Peer::Certificate impostor = Peer::Certificate::Generate({"router"});
    auto misled = std::make_unique<CurvePeer>(context, endpoint, &caller, impostor.PublicKey());
    for (CurvePeer * refused : {unlisted.get(), plain.get(), misled.get()})
    {
        const std::optional<int> handshake = refused->Handshake(10s);
        ASSERT_TRUE(handshake) << "no handshake outcome";
        // The kind of failure may differ among the three, so the check is only that none
        // succeeded.
        EXPECT_NE(*handshake, ZMQ_EVENT_HANDSHAKE_SUCCEEDED);
    }
    EXPECT_THAT(Log(), HasSubstr("key " + stranger.PublicKey() + " is not on its allow-list"));
    EXPECT_THAT(Members(*member, "caller"), ElementsAre("caller"));
    for (CurvePeer * refused : {unlisted.get(), plain.get(), misled.get()})
        EXPECT_EQ(refused->Receive(0ms), std::nullopt);
}

TEST_F(CurveRouter, AKeyRegistersOnlyTheNamesItCarries)
{
    StartRouter();
    const auto peer = Member(twoNames, "alpha");
    // The name is carried by a listed key, just not by this one, so being known to the router is
    // not enough. The refusal comes as RouterOnline, the same type as an acceptance, and only the
    // error sets it apart.
    const std::optional<Task> refused = peer->Exchange(Hello("worker"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetType(), TaskDetails::RouterOnline);
    EXPECT_TRUE(refused->HasError());
    EXPECT_EQ(refused->GetErrorText(), Router::s_nameNotAllowedError);
    EXPECT_THAT(Members(*peer, "alpha"), ElementsAre("alpha")) << "a refused Hello keeps the name it had";

    const std::optional<Task> moved = peer->Exchange(Hello("beta"));
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->HasError()) << moved->GetErrorText();
    // ElementsAre demands the exact list: a second Hello moves the connection to the new name, and
    // alpha is gone rather than kept beside beta.
    EXPECT_THAT(Members(*peer, "beta"), ElementsAre("beta"));
    EXPECT_THAT(Log(),
                HasSubstr("refused worker from alpha: the key " + twoNames.PublicKey() + " may not register it"));
}

TEST_F(CurveRouter, AConnectionSpeaksOnlyUnderANameRegisteredWithItsOwnKey)
{
    StartRouter();
    const auto witness = Member(worker, "worker");
    // The second peer takes over the first one's routing id once it is gone, and with it the
    // registration of that connection; its key is not the one the name was registered with.
    auto first = Peer(&caller, "shared-id");
    ASSERT_TRUE(first->Exchange(Hello("caller")));
    first.reset();
    // Until the router has let go of the first connection, it ignores a second one with its routing
    // id, which then hears nothing: such a connection is made anew.
    std::optional<Task> answer;
    // The peer is a temporary that dies at the end of each round, which frees the routing id for
    // the next. With 1 s for each exchange, the 20 attempts take roughly 20 s at most.
    for (int attempt = 0; attempt < 20 && !answer; ++attempt)
        answer = Peer(&twoNames, "shared-id")->Exchange(ToRouter(TaskDetails::RequestMembers, "caller"), 1s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GetType(), TaskDetails::QueryResult) << answer->ToString();
    EXPECT_EQ(answer->GetErrorText(), Router::s_senderMismatchError);

    // Nor can a member speak as another that its key may register.
    const auto alpha = Member(twoNames, "alpha");
    // The key carries beta too, but this connection said Hello as alpha. It would have to say
    // Hello as beta first, as the test of the two names does.
    const std::optional<Task> posing = alpha->Exchange(ToRouter(TaskDetails::RequestMembers, "beta"));
    ASSERT_TRUE(posing);
    EXPECT_EQ(posing->GetErrorText(), Router::s_senderMismatchError);
}

TEST_F(CurveRouter, TheCommandRefusesKeysItCannotUse)
{
    const std::string secret = keys + "/router.key_secret";
    ::chmod(secret.c_str(), 0644);
    const std::string publicOnly = directory.File("public-only");
    // The rename puts the public file in the place of the secret one, giving a secret certificate
    // without a secret key. Its mode is then narrowed to 0600, so that the check of permissions
    // does not answer first.
    Peer::Certificate::Generate({"router"}).Write(publicOnly);
    ::rename(publicOnly.c_str(), Peer::Certificate::SecretPath(publicOnly).c_str());
    ::chmod(Peer::Certificate::SecretPath(publicOnly).c_str(), 0600);
    ::mkdir(directory.File("allow-bad").c_str(), 0700);
    // The public key stands on the second line and has five characters, which is what the last
    // message of this test reports.
    std::ofstream(directory.File("allow-bad/x.key")) << "curve\n    public-key = \"short\"\n";
    struct Case
    {
        std::vector<std::string> options;
        int status;
        std::string error;
    };
    // The first two cases give one option without the other and end with 64; the rest name files
    // that cannot be used and end with 66. The third needs the 0644 mode set above.
    const Case cases[] = {
        {{"--curve-secret", secret}, 64, "--curve-secret and --allow go together"},
        {{"--allow", allow}, 64, "--curve-secret and --allow go together"},
        {{"--curve-secret", secret, "--allow", allow}, 66, secret + ": a secret certificate that group or others"},
        {{"--curve-secret", Peer::Certificate::SecretPath(publicOnly), "--allow", allow},
         66,
         "public-only_secret: no secret-key"},
        {{"--curve-secret", keys + "/none", "--allow", allow}, 66, "none: cannot open it"},
    };
    for (const Case & refused : cases)
    {
        std::vector<std::string> arguments{"router", "--bind", endpoint};
        arguments.insert(arguments.end(), refused.options.begin(), refused.options.end());
        SCOPED_TRACE(testing::PrintToString(arguments));
        ChildProcess command(TANDREL_CLI, arguments, {"", "", directory.File("err")});
        EXPECT_EQ(command.WaitFor(30s), refused.status);
        std::ifstream file(directory.File("err"));
        EXPECT_THAT(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()),
                    HasSubstr(refused.error));
    }
    ::chmod(secret.c_str(), 0600);
    // The secret certificate has its 0600 mode back, so what stops the command now is the
    // malformed file in the allow-list folder.
    ChildProcess badList(
        TANDREL_CLI, {"router", "--bind", endpoint, "--curve-secret", secret, "--allow", directory.File("allow-bad")},
        {"", "", directory.File("err")});
    EXPECT_EQ(badList.WaitFor(30s), 66);
    std::ifstream file(directory.File("err"));
    EXPECT_THAT(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()),
                HasSubstr("allow-bad/x.key: line 2: public-key has 5 characters"));
}

} // namespace
