// A router process with a certificate and an allow-list: who may connect, which names a key may take,
// that a connection cannot speak under a name registered with another key, and the command's options.
#include "TcpRelay.h"
#include "support/Background.h"
#include "support/SocketFile.h"
#include "support/TempDirectory.h"

#include "IPC/Task/Task.h"
#include "Peer/Certificate.h"
#include "Peer/Client.h"
#include "Peer/ErrorCodes.h"
#include "Peer/Service.h"
#include "Router/Router.h"
#include "common/ChildProcess.h"
#include "common/Defaults.h"
#include "common/LoopbackPort.h"
#include "worker/DemoFunctions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Tools;
using namespace std::chrono_literals;
using testing::ContainsRegex;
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
        static std::atomic<int> count{0};
        const std::string monitor = "inproc://curve-peer-monitor-" + std::to_string(++count);
        m_socket.set(zmqpp::socket_option::linger, 0);
        m_socket.set(zmqpp::socket_option::receive_timeout, 100);
        m_socket.set(zmqpp::socket_option::send_timeout, 100);
        if (!identity.empty())
            m_socket.set(zmqpp::socket_option::identity, identity);
        if (own != nullptr)
        {
            m_socket.set(zmqpp::socket_option::curve_server_key, routerKey);
            m_socket.set(zmqpp::socket_option::curve_public_key, own->PublicKey());
            m_socket.set(zmqpp::socket_option::curve_secret_key, own->SecretKey());
        }
        m_socket.monitor(monitor,
                         ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL |
                             ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL | ZMQ_EVENT_HANDSHAKE_FAILED_AUTH);
        m_monitor.set(zmqpp::socket_option::receive_timeout, 100);
        m_monitor.set(zmqpp::socket_option::linger, 0);
        m_monitor.connect(monitor);
        m_socket.connect(endpoint);
    }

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
                std::memcpy(&number, event.raw_data(0), sizeof number);
                return number;
            }
        }
        return std::nullopt;
    }

    // False when no connection took it within the send timeout.
    bool Send(const Task & task) { return m_socket.send(task.ToJsonString()); }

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

    // Sends task until its answer comes (a connection refused for its routing id tries again), at
    // most for timeout; answers to the copies sent before are passed over.
    std::optional<Task> Exchange(const Task & task, std::chrono::milliseconds timeout = 10s)
    {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline)
        {
            if (!Send(task))
                continue;
            const auto resend = std::min(deadline, Clock::now() + 200ms);
            while (Clock::now() < resend)
                if (std::optional<Task> answer = Receive(
                        std::chrono::duration_cast<std::chrono::milliseconds>(resend - Clock::now()));
                    answer && answer->GetId() == task.GetId())
                    return answer;
        }
        return std::nullopt;
    }

private:
    zmqpp::socket m_socket;
    zmqpp::socket m_monitor;
};

// A connection to the router's tcp (on 127.0.0.1) or ipc endpoint that sends the first bytes of a ZMTP
// 3.0 greeting that asks for mechanism, and nothing more.
class RawGreeting
{
public:
    RawGreeting(const std::string & endpoint, const std::string & mechanism, std::size_t bytes)
    {
        const std::string ipc = "ipc://";
        sockaddr_storage address{};
        socklen_t size = 0;
        if (endpoint.compare(0, ipc.size(), ipc) == 0)
        {
            sockaddr_un local{};
            local.sun_family = AF_UNIX;
            endpoint.copy(local.sun_path, sizeof local.sun_path - 1, ipc.size());
            std::memcpy(&address, &local, sizeof local);
            size = sizeof local;
            m_peer = "local process " + std::to_string(::getpid()) + " \\(uid " + std::to_string(::getuid()) + "\\)";
        }
        else
        {
            sockaddr_in ip{};
            ip.sin_family = AF_INET;
            ip.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ip.sin_port = htons(static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1))));
            std::memcpy(&address, &ip, sizeof ip);
            size = sizeof ip;
        }
        m_fd = ::socket(address.ss_family, SOCK_STREAM, 0);
        // The signature, the version, the mechanism's name in 20 bytes, not a server, and the filler.
        std::string greeting = std::string("\xff") + std::string(8, '\0') + "\x7f\x03" + '\0' + mechanism;
        greeting.resize(64, '\0');
        greeting.resize(bytes);
        // What follows the signature waits for the router's: bytes that come with the connect make it fail
        // before the router has looked at the connection.
        const std::size_t signature = std::min<std::size_t>(bytes, 10);
        char answer[10];
        const timeval timeout{10, 0};
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
            ::send(m_fd, greeting.data(), signature, MSG_NOSIGNAL) != static_cast<ssize_t>(signature) ||
            (bytes > signature &&
             (::recv(m_fd, answer, sizeof answer, MSG_WAITALL) != static_cast<ssize_t>(sizeof answer) ||
              ::send(m_fd, greeting.data() + signature, bytes - signature, MSG_NOSIGNAL) !=
                  static_cast<ssize_t>(bytes - signature))))
            ADD_FAILURE() << "cannot send a greeting to " << endpoint << ": " << std::strerror(errno);
        if (address.ss_family == AF_INET && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        {
            sockaddr_in ip{};
            std::memcpy(&ip, &address, sizeof ip);
            m_peer = "127\\.0\\.0\\.1:" + std::to_string(ntohs(ip.sin_port));
        }
    }

    ~RawGreeting()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    RawGreeting(const RawGreeting &) = delete;
    RawGreeting & operator=(const RawGreeting &) = delete;

    // A pattern of the address by which the router names it: its own port, or its process.
    const std::string & Peer() const { return m_peer; }

private:
    int m_fd = -1;
    std::string m_peer;
};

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
        routerKeys.Write(keys + "/router.key");
        for (const Peer::Certificate * peer : {&worker, &caller, &twoNames})
            peer->Write(allow + "/" + peer->Names().front() + ".key");
    }

    // With keys unless plain, on the fixture's endpoint unless at is given.
    void StartRouter(bool plain = false, const std::string & at = "", int interval = 60000)
    {
        std::vector<std::string> arguments{"router", "--bind", at.empty() ? endpoint : at, "--interval",
                                           std::to_string(interval)};
        if (!plain)
            arguments.insert(arguments.end(), {"--curve-secret", keys + "/router.key_secret", "--allow", allow});
        router = std::make_unique<ChildProcess>(TANDREL_CLI, arguments,
                                                ChildProcess::Streams{"", "", directory.File("router.log")});
    }

    // A peer library's settings with own's key (none when null), on the fixture's endpoint unless at.
    Peer::Settings PeerSettings(const Peer::Certificate * own, const std::string & name, const std::string & at = "")
    {
        Peer::Settings settings;
        settings.routerEndpoint = at.empty() ? endpoint : at;
        settings.name = name;
        settings.checkInterval = 200ms;
        if (own != nullptr)
        {
            settings.certificate = *own;
            settings.routerKey = routerKeys.PublicKey();
        }
        return settings;
    }

    // The demonstration functions under name, with own's key, on a thread of its own.
    std::unique_ptr<Background<Peer::Service>> Worker(const Peer::Certificate * own, const std::string & name,
                                                      const std::string & at = "")
    {
        auto service = std::make_unique<Peer::Service>(PeerSettings(own, name, at));
        AddDemoFunctions(*service);
        return std::make_unique<Background<Peer::Service>>(std::move(service));
    }

    // The outcome of a call of Echo with payload on the worker, waiting for ready until the deadline.
    static Peer::Outcome Echo(const Peer::Client & client, const std::string & payload)
    {
        return client.Call("worker", "Echo", Peer::Values::Of(payload), 10s);
    }

    std::unique_ptr<CurvePeer> Peer(const Peer::Certificate * own, const std::string & identity = "")
    {
        return std::make_unique<CurvePeer>(context, endpoint, own, routerKeys.PublicKey(), identity);
    }

    // A peer with own's key that has said Hello as name and been taken.
    std::unique_ptr<CurvePeer> Member(const Peer::Certificate & own, const std::string & name)
    {
        auto peer = Peer(&own);
        const std::optional<Task> answer = peer->Exchange(Hello(name));
        EXPECT_TRUE(answer && answer->GetType() == TaskDetails::RouterOnline && !answer->HasError())
            << name << ": " << (answer ? answer->ToString() + " " + answer->GetErrorText() : "no answer");
        return peer;
    }

    static std::vector<std::string> Members(CurvePeer & peer, const std::string & name)
    {
        const std::optional<Task> answer = peer.Exchange(ToRouter(TaskDetails::RequestMembers, name));
        EXPECT_TRUE(answer && answer->GetType() == TaskDetails::RequestMembers);
        return answer ? answer->GetMembersList() : std::vector<std::string>{};
    }

    // The JSON of the router's answer to a Status call from member, registered as name.
    static std::string Status(CurvePeer & member, const std::string & name)
    {
        Task status = ToRouter(TaskDetails::QueryResult, name);
        status.SetFunction(Router::s_statusFunction, {}, {});
        status.SetQueryResultNeeded(true);
        const std::optional<Task> report = member.Exchange(status);
        EXPECT_TRUE(report && report->GetTargetFunction().paramValues.size() == 1);
        return report && report->GetTargetFunction().paramValues.size() == 1
            ? report->GetTargetFunction().paramValues.front()
            : std::string();
    }

    std::string Log() const
    {
        std::ifstream file(directory.File("router.log"));
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // Calls Echo on the worker through client, one call after the other, until done; each call must be
    // answered. Returns the longest call.
    static Clock::duration CallUntil(const Peer::Client & client, const std::function<bool()> & done)
    {
        Clock::duration longest{};
        const auto deadline = Clock::now() + 20s;
        bool answered = true;
        int calls = 0;
        // A few calls after as well, so that the swap itself is called through.
        for (int after = 0; answered && after < 5 && Clock::now() < deadline; after += done() ? 1 : 0)
        {
            const auto started = Clock::now();
            const Peer::Outcome echoed = client.Call("worker", "Echo", Peer::Values::Of(std::to_string(++calls)), 5s);
            longest = std::max(longest, Clock::now() - started);
            answered = static_cast<bool>(echoed);
            EXPECT_TRUE(answered) << "call " << calls << ": " << echoed.ToString();
        }
        EXPECT_TRUE(done()) << "not within 20 s";
        return longest;
    }

    // How many reads of the allow-list the router has ended, with the list taken or not.
    std::size_t ListsRead() const
    {
        const std::string log = Log();
        std::size_t count = 0;
        for (const char * read : {"read its allow-list", "keeps the allow-list it had"})
            for (std::size_t at = log.find(read); at != std::string::npos; at = log.find(read, at + 1))
                ++count;
        return count;
    }

    TempDirectory directory;
    const std::string endpoint = directory.Endpoint("router");
    const std::string allow = directory.File("allow");
    const std::string keys = directory.File("keys");
    const Peer::Certificate routerKeys = Peer::Certificate::Generate({"router"});
    const Peer::Certificate worker = Peer::Certificate::Generate({"worker"});
    const Peer::Certificate caller = Peer::Certificate::Generate({"caller"});
    const Peer::Certificate twoNames = Peer::Certificate::Generate({"alpha", "beta"});
    const Peer::Certificate stranger = Peer::Certificate::Generate({"worker"});
    zmqpp::context context;
    std::unique_ptr<ChildProcess> router;
};

TEST_F(CurveRouter, OnlyKeysOnTheListCompleteAHandshake)
{
    StartRouter();
    const auto member = Member(caller, "caller");
    EXPECT_THAT(Log(), HasSubstr("router takes CURVE connections only, from the 3 keys of its allow-list"));

    const auto unlisted = Peer(&stranger);
    const auto plain = Peer(nullptr);
    const Peer::Certificate impostor = Peer::Certificate::Generate({"router"});
    auto misled = std::make_unique<CurvePeer>(context, endpoint, &caller, impostor.PublicKey());
    for (CurvePeer * refused : {unlisted.get(), plain.get(), misled.get()})
    {
        const std::optional<int> handshake = refused->Handshake(10s);
        ASSERT_TRUE(handshake) << "no handshake outcome";
        EXPECT_NE(*handshake, ZMQ_EVENT_HANDSHAKE_SUCCEEDED);
    }
    EXPECT_THAT(Log(), HasSubstr("key " + stranger.PublicKey() + " is not on its allow-list"));
    EXPECT_THAT(Members(*member, "caller"), ElementsAre("caller"));
    for (CurvePeer * refused : {unlisted.get(), plain.get(), misled.get()})
        EXPECT_EQ(refused->Receive(0ms), std::nullopt);

    // Only the unlisted key reaches the allow-list (the others fail before it), again on each retry.
    EXPECT_THAT(Status(*member, "caller"), ContainsRegex("\"keys_refused\":[1-9]"));
}

// Peers that fail the handshake before any key is asked for: each is logged with its address (its own
// port where the test knows it) and the cause, and counted, while the calls of keyed peers go on.
TEST_F(CurveRouter, APeerThatFailsTheHandshakeIsLoggedByItsAddressAndCause)
{
    enum class Connects
    {
        NullGreeting,
        PlainDealer,
        WrongRouterKey,
        HalfAGreeting,
        CurveGreeting,
    };
    struct Case
    {
        bool plainRouter;
        bool ipc;
        Connects peer;
        // PEER stands for the peer's own address where the test knows it.
        std::string line;
    };
    const std::string curveOnly = " failed the handshake: this router takes CURVE connections only";
    const std::string timedOut = "router: the peer at PEER did not finish its handshake within 3000 ms";
    const Case cases[] = {
        {false, false, Connects::NullGreeting, "router: a plain peer at PEER" + curveOnly},
        // A plain libzmq peer finds the mismatch too and closes, sometimes before the router has read
        // its greeting.
        {false, false, Connects::PlainDealer,
         "router: (a plain peer at PEER" + curveOnly +
             "|the peer at PEER closed its connection before finishing the handshake)"},
        {false, false, Connects::WrongRouterKey,
         "router: the CURVE handshake with PEER failed: .*\\(a wrong router key\\?\\)"},
        {false, false, Connects::HalfAGreeting, timedOut},
        {true, false, Connects::CurveGreeting,
         "router: a peer at PEER failed the handshake: it asks for keys \\(CURVE\\?\\), and this router takes "
         "plain connections only"},
        {false, true, Connects::HalfAGreeting, timedOut},
    };
    const Peer::Certificate impostor = Peer::Certificate::Generate({"router"});
    const std::string onTcp = LoopbackEndpoint(FindFreeLoopbackPort());
    std::optional<std::pair<bool, bool>> started;
    std::string at;
    std::unique_ptr<Background<Peer::Service>> service;
    std::unique_ptr<Peer::Client> client;
    const auto checkCounters = [&](long long failed) {
        const Peer::Outcome answer = client->Call(Defaults::routerName, Router::s_statusFunction, Peer::Values{}, 10s);
        ASSERT_TRUE(answer && answer.results.values.size() == 1) << answer.ToString();
        const std::string & status = answer.results.values.front();
        const auto counter = [&status](const std::string & key) {
            const std::size_t found = status.find('"' + key + "\":");
            return found == std::string::npos ? -1 : std::stoll(status.substr(found + key.size() + 3));
        };
        // The peers that connect again fail again.
        EXPECT_GE(counter("handshakes_failed"), failed) << status;
        EXPECT_EQ(counter("keys_refused"), 0) << "no failure reaches the allow-list: " << status;
    };
    long long failed = 0;
    for (const Case & expected : cases)
    {
        SCOPED_TRACE(expected.line);
        if (started != std::make_pair(expected.plainRouter, expected.ipc))
        {
            if (client)
                checkCounters(failed);
            failed = 0;
            client.reset();
            service.reset();
            router.reset();
            started = std::make_pair(expected.plainRouter, expected.ipc);
            at = expected.ipc ? endpoint : onTcp;
            StartRouter(expected.plainRouter, at, 1000);
            service = Worker(expected.plainRouter ? nullptr : &worker, "worker", at);
            client = std::make_unique<Peer::Client>(
                PeerSettings(expected.plainRouter ? nullptr : &caller, "caller", at));
            ASSERT_TRUE(client->WaitUntilReady(Clock::now() + 10s));
        }
        // A connection that fails before the router has looked at it is named by an unknown address (as
        // a peer whose bytes come fast may): a new peer tries again.
        bool named = false;
        for (int attempt = 0; attempt < 5 && !named; ++attempt)
        {
            // Only what the router logs from now on.
            const std::size_t from = Log().size();
            std::unique_ptr<CurvePeer> peer;
            std::optional<RawGreeting> raw;
            switch (expected.peer)
            {
            case Connects::NullGreeting:
                raw.emplace(at, "NULL", 64);
                break;
            case Connects::PlainDealer:
                peer = std::make_unique<CurvePeer>(context, at, nullptr, routerKeys.PublicKey());
                break;
            case Connects::WrongRouterKey:
                peer = std::make_unique<CurvePeer>(context, at, &caller, impostor.PublicKey());
                break;
            case Connects::HalfAGreeting:
                raw.emplace(at, "NULL", 5);
                break;
            case Connects::CurveGreeting:
                raw.emplace(at, "CURVE", 64);
                break;
            }
            std::string line = expected.line;
            const std::string address = raw ? raw->Peer() : "127\\.0\\.0\\.1:[0-9]+";
            for (std::size_t found = line.find("PEER"); found != std::string::npos; found = line.find("PEER"))
                line.replace(found, 4, address);
            const auto deadline = Clock::now() + 20s;
            std::string logged;
            while (!(named = testing::Matches(ContainsRegex(line))(logged)) &&
                   logged.find("an unknown address") == std::string::npos && Clock::now() < deadline)
            {
                std::this_thread::sleep_for(20ms);
                logged = Log().substr(from);
            }
            ++failed;
        }
        EXPECT_TRUE(named) << Log();
        const Peer::Outcome echoed = Echo(*client, "meanwhile");
        EXPECT_TRUE(echoed) << echoed.ToString();
    }
    checkCounters(failed);
}

TEST_F(CurveRouter, AKeyRegistersOnlyTheNamesItCarries)
{
    StartRouter();
    const auto peer = Member(twoNames, "alpha");
    const std::optional<Task> refused = peer->Exchange(Hello("worker"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetType(), TaskDetails::RouterOnline);
    EXPECT_TRUE(refused->HasError());
    EXPECT_EQ(refused->GetErrorText(), Router::s_nameNotAllowedError);
    EXPECT_THAT(Members(*peer, "alpha"), ElementsAre("alpha")) << "a refused Hello keeps the name it had";

    const std::optional<Task> moved = peer->Exchange(Hello("beta"));
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->HasError()) << moved->GetErrorText();
    EXPECT_THAT(Members(*peer, "beta"), ElementsAre("beta"));
    EXPECT_THAT(Log(),
                HasSubstr("refused worker from alpha: the key " + twoNames.PublicKey() + " may not register it"));

    // An instance of a group whose name the key carries, and not one of another group.
    const std::optional<Task> instance = peer->Exchange(Hello("alpha#2"));
    ASSERT_TRUE(instance);
    EXPECT_FALSE(instance->HasError()) << instance->GetErrorText();
    EXPECT_THAT(Members(*peer, "alpha#2"), ElementsAre("alpha#2"));
    const std::optional<Task> stranger = peer->Exchange(Hello("worker#2"));
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->GetErrorText(), Router::s_nameNotAllowedError);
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
    for (int attempt = 0; attempt < 20 && !answer; ++attempt)
        answer = Peer(&twoNames, "shared-id")->Exchange(ToRouter(TaskDetails::RequestMembers, "caller"), 1s);
    ASSERT_TRUE(answer);
    // The registration goes with its connection once the router reads the close; before that, the key
    // tells the connections apart. Either way the second one is not served as the caller.
    if (answer->GetType() == TaskDetails::RouterOnline)
        EXPECT_FALSE(answer->HasError()) << answer->ToString();
    else
    {
        EXPECT_EQ(answer->GetType(), TaskDetails::QueryResult) << answer->ToString();
        EXPECT_EQ(answer->GetErrorText(), Router::s_senderMismatchError);
    }

    // Nor can a member speak as another that its key may register.
    const auto alpha = Member(twoNames, "alpha");
    const std::optional<Task> posing = alpha->Exchange(ToRouter(TaskDetails::RequestMembers, "beta"));
    ASSERT_TRUE(posing);
    EXPECT_EQ(posing->GetErrorText(), Router::s_senderMismatchError);
}

TEST_F(CurveRouter, TheCommandRefusesKeysItCannotUse)
{
    const std::string secret = keys + "/router.key_secret";
    ::chmod(secret.c_str(), 0644);
    const std::string publicOnly = directory.File("public-only");
    Peer::Certificate::Generate({"router"}).Write(publicOnly);
    ::rename(publicOnly.c_str(), Peer::Certificate::SecretPath(publicOnly).c_str());
    ::chmod(Peer::Certificate::SecretPath(publicOnly).c_str(), 0600);
    ::mkdir(directory.File("allow-bad").c_str(), 0700);
    std::ofstream(directory.File("allow-bad/x.key")) << "curve\n    public-key = \"short\"\n";
    struct Case
    {
        std::vector<std::string> options;
        int status;
        std::string error;
    };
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
    ChildProcess badList(
        TANDREL_CLI, {"router", "--bind", endpoint, "--curve-secret", secret, "--allow", directory.File("allow-bad")},
        {"", "", directory.File("err")});
    EXPECT_EQ(badList.WaitFor(30s), 66);
    std::ifstream file(directory.File("err"));
    EXPECT_THAT(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()),
                HasSubstr("allow-bad/x.key: line 2: public-key has 5 characters"));
}

TEST_F(CurveRouter, PeersWithKeysCallEachOtherAndAKeyOutsideItsNamesIsRefusedAtOnce)
{
    StartRouter();
    const auto service = Worker(&worker, "worker");
    const Peer::Client client(PeerSettings(&caller, "caller"));
    const Peer::Outcome echoed = Echo(client, "sealed");
    ASSERT_TRUE(echoed) << echoed.ToString();
    EXPECT_EQ(echoed.Get<std::string>(), "sealed");

    const Peer::Client posing(PeerSettings(&caller, "worker-2"));
    const Peer::Outcome refused = Echo(posing, "anyone?");
    EXPECT_EQ(refused.status, Peer::Outcome::Status::NameNotAllowed) << refused.ToString();
    EXPECT_EQ(refused.code, Peer::ErrorCodes::nameNotAllowed);
    EXPECT_EQ(posing.GetState(), Peer::LinkState::NameNotAllowed);

    Peer::Settings halfKeyed = PeerSettings(&caller, "caller");
    halfKeyed.routerKey.clear();
    EXPECT_THROW(Peer::Client{halfKeyed}, std::invalid_argument);
    halfKeyed.routerKey = "not a key";
    EXPECT_THROW(Peer::Client{halfKeyed}, std::invalid_argument);
    halfKeyed.routerKey = routerKeys.PublicKey();
    halfKeyed.certificate = Peer::Certificate::ReadPublic(allow + "/caller.key");
    EXPECT_THROW(Peer::Client{halfKeyed}, std::invalid_argument);
}

// What crosses the wire of one call, through a relay between the client and the router: with keys,
// neither the function, nor its parameter, nor a key of the task's JSON, nor a name; plainly, all of
// them (which shows that the relay sees the call).
TEST_F(CurveRouter, WhatCrossesTheWireIsEncrypted)
{
    const std::string payload = "parameter-9f4e1c";
    for (const bool plain : {true, false})
    {
        SCOPED_TRACE(plain ? "plain" : "CURVE");
        const int port = FindFreeLoopbackPort();
        StartRouter(plain, LoopbackEndpoint(port));
        const auto service = Worker(plain ? nullptr : &worker, "worker", LoopbackEndpoint(port));
        const TcpRelay relay(port);
        const Peer::Client client(PeerSettings(plain ? nullptr : &caller, "caller", LoopbackEndpoint(relay.Port())));
        const Peer::Outcome echoed = Echo(client, payload);
        ASSERT_TRUE(echoed) << echoed.ToString();
        const std::string wire = relay.Captured();
        for (const std::string & text : {std::string("Echo"), payload, std::string("task_key"), std::string("caller")})
            EXPECT_EQ(wire.find(text) != std::string::npos, plain) << text << " in " << wire.size() << " bytes";
        router.reset();
    }
}

TEST(CurveCommand, AWholeDeploymentRunsOnTheCommandsOptions)
{
    TempDirectory directory;
    const auto file = [&directory](const std::string & name) { return directory.File(name); };
    const auto run = [&](const std::vector<std::string> & arguments) {
        ChildProcess command(TANDREL_CLI, arguments, {"", file("out"), file("err")});
        const std::optional<int> status = command.WaitFor(60s);
        std::ifstream out(file("out"));
        std::ifstream err(file("err"));
        return std::make_tuple(status, std::string(std::istreambuf_iterator<char>(out), {}),
                               std::string(std::istreambuf_iterator<char>(err), {}));
    };
    for (const std::string name : {"router", "worker", "caller"})
    {
        const auto [status, out, err] = run({"keygen", name, "--dir", directory.Path()});
        ASSERT_EQ(status, 0) << err;
        EXPECT_EQ(out, file(name + ".key") + "\n" + file(name + ".key_secret") + "\n");
    }
    ::mkdir(file("allow").c_str(), 0700);
    for (const std::string name : {"worker", "caller"})
        std::filesystem::copy_file(file(name + ".key"), file("allow/" + name + ".key"));
    const std::string endpoint = directory.Endpoint("router");
    const ChildProcess router(
        TANDREL_CLI,
        {"router", "--bind", endpoint, "--curve-secret", file("router.key_secret"), "--allow", file("allow")},
        {"", "", file("router.log")});
    const ChildProcess service(TANDREL_CLI,
                               {"serve", "--router", endpoint, "--name", "worker", "--curve-secret",
                                file("worker.key_secret"), "--router-key", file("router.key")},
                               {"", "", file("worker.log")});

    const std::vector<std::string> callerKeys{"--curve-secret", file("caller.key_secret"), "--router-key",
                                              file("router.key")};
    std::vector<std::string> members{"members", "--router", endpoint};
    members.insert(members.end(), callerKeys.begin(), callerKeys.end());
    // The worker's Hello may still be on its way.
    const auto deadline = Clock::now() + 20s;
    while (std::get<1>(run(members)) != "worker\n" && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);

    struct Case
    {
        std::vector<std::string> arguments;
        std::optional<int> status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        // Without --name, a command takes the first name of its certificate.
        {{"call", "--target", "worker", "--timeout", "20000", "Add", "int=2", "int=40"}, 0, "int=42\n", ""},
        {{"members"}, 0, "worker\n", ""},
        {{"call", "--name", "worker", "--target", "worker", "Echo"},
         1,
         "",
         "name not allowed name_not_allowed: this client's key may not register the name 'worker'"},
    };
    for (const Case & expected : cases)
    {
        std::vector<std::string> arguments = expected.arguments;
        arguments.insert(arguments.begin() + 1, {"--router", endpoint});
        arguments.insert(arguments.end(), callerKeys.begin(), callerKeys.end());
        SCOPED_TRACE(testing::PrintToString(arguments));
        const auto [status, out, err] = run(arguments);
        EXPECT_EQ(status, expected.status);
        EXPECT_EQ(out, expected.out);
        EXPECT_THAT(err, HasSubstr(expected.err));
    }
    const Case refusals[] = {
        {{"members", "--router", endpoint, "--timeout", "1000"}, 2, "", "the router takes CURVE connections only"},
        {{"members", "--router", endpoint, "--curve-secret", file("caller.key_secret")},
         64,
         "",
         "--curve-secret and --router-key go together"},
        {{"members", "--router", endpoint, "--curve-secret", file("caller.key_secret"), "--router-key",
          file("router.key_secret")},
         66,
         "",
         "router.key_secret: line 9: a public certificate that holds a secret key"},
    };
    for (const Case & expected : refusals)
    {
        SCOPED_TRACE(testing::PrintToString(expected.arguments));
        const auto [status, out, err] = run(expected.arguments);
        EXPECT_EQ(status, expected.status);
        EXPECT_THAT(err, HasSubstr(expected.err));
    }
}

TEST_F(CurveRouter, SighupDropsTheMemberOfARemovedKeyAndKeepsTheOthersCalling)
{
    StartRouter();
    const auto service = Worker(&worker, "worker");
    const Peer::Client client(PeerSettings(&caller, "caller"));
    const Peer::Client removed(PeerSettings(&twoNames, "alpha"));
    ASSERT_TRUE(removed.WaitUntilReady(Clock::now() + 10s));
    ASSERT_TRUE(Echo(client, "before"));
    // Every call fails fast: a registration lost on the way would show as an error.
    const auto callsGoOn = [&client](const std::string & payload) {
        for (int index = 0; index < 5; ++index)
        {
            const Peer::Outcome echoed = client.Call("worker", "Echo", Peer::Values::Of(payload),
                                                     Peer::CallOptions(10s).FailFast());
            EXPECT_TRUE(echoed) << echoed.ToString();
        }
    };
    const auto reloads = [this] {
        const std::string log = Log();
        std::size_t count = 0;
        for (std::size_t at = log.find("Received SIGHUP"); at != std::string::npos;
             at = log.find("Received SIGHUP", at + 1))
            ++count;
        return count;
    };
    const auto hangUp = [&](const std::string & expected) {
        router->Signal(SIGHUP);
        const auto deadline = Clock::now() + 10s;
        while (Log().find(expected) == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_THAT(Log(), HasSubstr(expected));
    };

    // A list that cannot be read leaves the one the router had.
    std::ofstream(allow + "/broken.key") << "curve\n";
    hangUp("keeps the allow-list it had: certificate " + allow + "/broken.key: no public-key");
    callsGoOn("after a broken list");
    EXPECT_EQ(removed.GetState(), Peer::LinkState::Ready);
    std::filesystem::remove(allow + "/broken.key");

    std::filesystem::remove(allow + "/alpha.key");
    hangUp("dropped alpha: its key may no longer register it");
    callsGoOn("after the key went");
    // The removed key's peer hears that it is not known, and its Hello is refused from now on.
    const auto deadline = Clock::now() + 10s;
    while (removed.GetState() != Peer::LinkState::NameNotAllowed && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(removed.GetState(), Peer::LinkState::NameNotAllowed);
    const Peer::Outcome members = client.Members(10s);
    ASSERT_TRUE(members) << members.ToString();
    EXPECT_THAT(members.results.values, ElementsAre("caller", "worker"));
    EXPECT_EQ(reloads(), 2U);
}

// A FIFO, a directory and a socket named like certificates: the router names each in its log, leaves
// it out, and serves on; a good certificate added with them is taken by the same SIGHUP.
TEST_F(CurveRouter, SighupLeavesOutWhatIsNoCertificateWithoutWaitingOnIt)
{
    StartRouter();
    const auto service = Worker(&worker, "worker");
    const Peer::Client client(PeerSettings(&caller, "caller"));
    ASSERT_TRUE(Echo(client, "before"));

    const std::string fifo = allow + "/fifo.key";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = allow + "/x.key";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string socketPath = allow + "/y.key";
    const SocketFile socketFile(socketPath);
    ChildProcess keygen(TANDREL_CLI, {"keygen", "newcomer", "--dir", keys}, {"", "", directory.File("keygen.err")});
    ASSERT_EQ(keygen.WaitFor(30s), 0);
    std::filesystem::copy_file(keys + "/newcomer.key", allow + "/newcomer.key");

    router->Signal(SIGHUP);
    const std::string read = "read its allow-list " + allow + " again: 4 keys";
    CallUntil(client, [&] { return Log().find(read) != std::string::npos; });
    for (const auto & [path, kind] : {std::pair{fifo, "a FIFO"}, {folder, "a directory"}, {socketPath, "a socket"}})
        EXPECT_THAT(Log(),
                    HasSubstr("router left a file out of its allow-list: certificate " + path + ": " + kind +
                              ", not a regular file"));
    Member(Peer::Certificate::ReadSecret(keys + "/newcomer.key_secret"), "newcomer");
}

// A large allow-list is read off the router's thread: calls go on at their pace while it is read, and
// a SIGHUP during the read makes one more read, which takes what changed meanwhile.
TEST_F(CurveRouter, ALargeListIsReadWhileCallsGoOn)
{
    StartRouter();
    const auto service = Worker(&worker, "worker");
    const Peer::Client client(PeerSettings(&caller, "caller"));
    ASSERT_TRUE(Echo(client, "before"));
    const std::size_t readsBefore = ListsRead();
    // Enough that a read on the router's own thread held calls for most of a second.
    constexpr int certificates = 50000;
    for (int index = 0; index < certificates; ++index)
    {
        // Keys need only be distinct Z85 texts for the list; a key pair for each would take longer.
        std::uint8_t bytes[32] = {};
        std::memcpy(bytes, &index, sizeof index);
        char key[41];
        ASSERT_NE(zmq_z85_encode(key, bytes, sizeof bytes), nullptr);
        std::ofstream(allow + "/bulk-" + std::to_string(index) + ".key")
            << "metadata\n    name = \"bulk-" << index << "\"\ncurve\n    public-key = \"" << key << "\"\n";
    }

    router->Signal(SIGHUP);
    // Most likely while the read runs; if after, a plain second read.
    std::this_thread::sleep_for(100ms);
    const Peer::Certificate newcomer = Peer::Certificate::Generate({"newcomer"});
    newcomer.Write(keys + "/newcomer.key");
    std::filesystem::copy_file(keys + "/newcomer.key", allow + "/newcomer.key");
    router->Signal(SIGHUP);
    const auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(
        CallUntil(client, [&] { return ListsRead() - readsBefore >= 2; }));
    EXPECT_LT(longest.count(), 500) << "a call waited for the read";
    const std::string log = Log();
    EXPECT_THAT(log.substr(log.rfind("read its allow-list")),
                HasSubstr("again: " + std::to_string(certificates + 4) + " keys"));
    Member(newcomer, "newcomer");
}

} // namespace
