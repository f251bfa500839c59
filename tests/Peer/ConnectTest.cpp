// Connecting to real router processes and to listeners that are not routers: every way a connection
// fails ends a call with a status of its own and a reason that names the cause, and a peer with a
// certificate and no name registers under the certificate's first name.
#include "RouterFixture.h"
#include "support/Background.h"

#include "Peer/Certificate.h"
#include "Peer/Client.h"
#include "Peer/Service.h"
#include "common/LoopbackPort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Peer;
using namespace std::chrono_literals;
using Status = Outcome::Status;
using Clock = CallOptions::Clock;
using testing::HasSubstr;

namespace {

// A TCP listener on 127.0.0.1 that is not ZeroMQ: it accepts every connection and writes greeting (if
// any) to it, then reads nothing and keeps it open until destroyed.
class RawListener
{
public:
    explicit RawListener(std::string greeting)
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_endpoint = Tools::LoopbackEndpoint(ntohs(address.sin_port));
        m_thread = std::thread([this, greeting = std::move(greeting)] {
            while (!m_stopping)
            {
                pollfd listening{m_fd, POLLIN, 0};
                if (::poll(&listening, 1, 20) != 1)
                    continue;
                const int connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0)
                    continue;
                m_connections.push_back(connection);
                if (!greeting.empty())
                    static_cast<void>(::send(connection, greeting.data(), greeting.size(), MSG_NOSIGNAL));
            }
        });
    }

    ~RawListener()
    {
        m_stopping = true;
        m_thread.join();
        for (const int connection : m_connections)
            ::close(connection);
        ::close(m_fd);
    }

    RawListener(const RawListener &) = delete;
    RawListener & operator=(const RawListener &) = delete;

    const std::string & Endpoint() const noexcept { return m_endpoint; }

private:
    int m_fd;
    std::string m_endpoint;
    std::atomic<bool> m_stopping{false};
    // The listener's thread's alone until it is joined.
    std::vector<int> m_connections;
    std::thread m_thread;
};

// A router with keys and an allow-list that lets caller and worker in, and one without keys,
// both on ipc endpoints of the test's directory.
class PeerConnect : public RouterFixture
{
protected:
    PeerConnect()
    {
        std::filesystem::create_directory(allow);
        routerKeys.Write(directory.File("router.key"));
        for (const Certificate * peer : {&caller, &worker})
            peer->Write(allow + "/" + peer->Names().front() + ".key");
    }

    // Starts a router on at, with keys unless plain, and waits until its socket file is there.
    std::unique_ptr<Tools::ChildProcess> StartRouterAt(const std::string & at, bool plain)
    {
        std::vector<std::string> arguments{"router", "--bind", at};
        if (!plain)
            arguments.insert(arguments.end(),
                             {"--curve-secret", directory.File("router.key_secret"), "--allow", allow});
        auto process = std::make_unique<Tools::ChildProcess>(
            TANDREL_CLI, arguments,
            Tools::ChildProcess::Streams{"", "", directory.File((plain ? "plain" : "keyed") + std::string(".log"))});
        const std::string file = at.substr(std::string("ipc://").size());
        const auto deadline = Clock::now() + 20s;
        while (!std::filesystem::exists(file) && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(std::filesystem::exists(file)) << "no router on " << at;
        return process;
    }

    Settings Keyed(const Certificate & own, const std::string & at, const std::string & routerKey) const
    {
        Settings settings = PeerSettings("");
        settings.routerEndpoint = at;
        settings.certificate = own;
        settings.routerKey = routerKey;
        return settings;
    }

    const std::string allow = directory.File("allow");
    const std::string keyed = directory.Endpoint("keyed");
    const std::string plain = directory.Endpoint("plain");
    const Certificate routerKeys = Certificate::Generate({"router"});
    const Certificate caller = Certificate::Generate({"caller", "second"});
    const Certificate worker = Certificate::Generate({"worker"});
    const Certificate stranger = Certificate::Generate({"caller"});
};

TEST_F(PeerConnect, EveryFailedConnectionEndsACallWithItsNamedCause)
{
    const auto keyedRouter = StartRouterAt(keyed, false);
    const auto plainRouter = StartRouterAt(plain, true);
    const RawListener silent("");
    const RawListener web("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    const std::string closedPort = Tools::LoopbackEndpoint(Tools::FindFreeLoopbackPort());
    const Settings plainPeer = PeerSettings("caller");
    const auto at = [&plainPeer](const std::string & endpoint) {
        Settings settings = plainPeer;
        settings.routerEndpoint = endpoint;
        return settings;
    };
    // A router that meets another mechanism may close before the peer has read why, so a handshake
    // failure names the likely causes, the one that fits the peer's settings among them.
    struct Case
    {
        const char * what;
        Settings settings;
        Status status;
        std::string reason;
        std::string cause;
    };
    const std::string refused = "connection refused by ";
    const std::string failed = "handshake failed with ";
    const Case cases[] = {
        {"nothing listens on a tcp port", at(closedPort), Status::Unreachable, refused + closedPort,
         ": nothing listens there (is `tandrel router` running?)"},
        {"no socket file", at(directory.Endpoint("nowhere")), Status::Unreachable,
         refused + directory.Endpoint("nowhere"), ": nothing listens there"},
        {"a key not on the allow-list", Keyed(stranger, keyed, routerKeys.PublicKey()), Status::KeyRefused,
         "key refused by " + keyed, ": this peer's key is not on the router's allow-list"},
        {"a plain peer on a keyed router", at(keyed), Status::HandshakeFailed, failed + keyed,
         "the router takes CURVE connections only"},
        {"a keyed peer on a plain router", Keyed(caller, plain, routerKeys.PublicKey()), Status::HandshakeFailed,
         // Named for sure when the mismatch itself is reported, as one of the likely causes when the
         // router closed the connection before this side read why.
         failed + plain, "takes plain connections only"},
        {"a wrong router key", Keyed(caller, keyed, stranger.PublicKey()), Status::HandshakeFailed, failed + keyed,
         "a wrong router key"},
        {"a listener that sends nothing", at(silent.Endpoint()), Status::HandshakeFailed, failed + silent.Endpoint(),
         "not a Tandrel router (no ZeroMQ handshake within "},
        {"a listener that answers as a web server", at(web.Endpoint()), Status::HandshakeFailed,
         failed + web.Endpoint(), "not a Tandrel router (no ZeroMQ handshake within "},
    };
    for (const Case & c : cases)
    {
        SCOPED_TRACE(c.what);
        const Client client(c.settings);
        // The deadline is far off: only the failure ends the call.
        const auto limit = Clock::now() + 10s;
        const Outcome fast = client.Call("worker", "Echo", Values{}, CallOptions(20s).FailFast());
        EXPECT_LT(Clock::now(), limit) << "the fail-fast call waited for its deadline";
        EXPECT_EQ(fast.status, c.status) << fast.ToString();
        EXPECT_THAT(fast.reason, testing::StartsWith(c.reason));
        EXPECT_THAT(fast.reason, HasSubstr(c.cause));
        EXPECT_STREQ(LinkStateName(client.GetState()), StatusName(c.status));
        // A call that waits for ready waits until its deadline, in case the router comes up, and then
        // says what kept it.
        const Outcome waited = client.Call("worker", "Echo", Values{}, 300ms);
        EXPECT_EQ(waited.status, c.status) << waited.ToString();
        EXPECT_THAT(waited.reason, testing::StartsWith(c.reason));
        EXPECT_THAT(waited.reason, HasSubstr(c.cause));
        EXPECT_THAT(waited.reason, HasSubstr("waited for a connection until its deadline"));
    }
}

// libzmq gives an endpoint up after a refused key; the peer connects again, so a key put on the list
// later (SIGHUP) is taken without a restart.
TEST_F(PeerConnect, ARefusedKeyIsTakenOnceTheAllowListHasIt)
{
    const auto keyedRouter = StartRouterAt(keyed, false);
    const Certificate late = Certificate::Generate({"late"});
    Settings settings = Keyed(late, keyed, routerKeys.PublicKey());
    settings.name = "late";
    const Client client(settings);
    const Outcome refused = client.Call("anyone", "Echo", Values{}, CallOptions(20s).FailFast());
    ASSERT_EQ(refused.status, Status::KeyRefused) << refused.ToString();

    late.Write(allow + "/late.key");
    keyedRouter->Signal(SIGHUP);
    EXPECT_TRUE(client.WaitUntilReady(Clock::now() + 20s)) << LinkStateName(client.GetState());
}

TEST_F(PeerConnect, APeerWithACertificateAndNoNameRegistersUnderItsFirstName)
{
    const auto keyedRouter = StartRouterAt(keyed, false);
    auto service = std::make_unique<Service>(Keyed(worker, keyed, routerKeys.PublicKey()));
    EXPECT_EQ(service->GetName(), "worker");
    service->Add("Echo", [](const std::string & text) { return text; });
    const Background<Service> running(std::move(service));
    const Client client(Keyed(caller, keyed, routerKeys.PublicKey()));
    EXPECT_EQ(client.GetName(), "caller");

    const Outcome echoed = client.Call("worker", "Echo", Values::Of("named"), 20s);
    ASSERT_TRUE(echoed) << echoed.ToString();
    EXPECT_EQ(echoed.Get<std::string>(), "named");
    const Outcome members = client.Members(20s);
    ASSERT_TRUE(members) << members.ToString();
    EXPECT_THAT(members.results.values, testing::ElementsAre("caller", "worker"));
}

} // namespace
