// A real router process and the connections that reach it: a member whose connection closes leaves at
// once, and the router is bound and reached over IPv6 as over IPv4, plain and with CURVE keys.
#include "support/Background.h"
#include "support/TempDirectory.h"

#include "Peer/Certificate.h"
#include "Peer/Client.h"
#include "Peer/Service.h"
#include "common/ChildProcess.h"
#include "common/LoopbackPort.h"
#include "worker/DemoFunctions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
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
using testing::HasSubstr;

namespace {

using Clock = std::chrono::steady_clock;

// The router's check interval: a member it keeps only until three of them pass stays 6 s after its
// connection closed, far beyond the deadline a close is given.
const std::string routerInterval = "2000";
constexpr auto closeSeen = 3s;

// Whether this machine has an IPv6 loopback: a plain socket binds to ::1.
bool HasIpv6Loopback()
{
    const int descriptor = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (descriptor < 0)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(descriptor);
    return bound;
}

std::string Replaced(std::string text, const std::string & what, const std::string & with)
{
    text.replace(text.find(what), what.size(), with);
    return text;
}

class RouterConnections : public testing::Test
{
protected:
    void StartRouter(const std::string & bind, const std::vector<std::string> & options = {})
    {
        std::vector<std::string> arguments{"router", "--bind", bind, "--interval", routerInterval};
        arguments.insert(arguments.end(), options.begin(), options.end());
        router = std::make_unique<ChildProcess>(TANDREL_CLI, arguments,
                                                ChildProcess::Streams{"", "", directory.File("router.log")});
    }

    Peer::Settings PeerSettings(const std::string & endpoint, const std::string & name) const
    {
        Peer::Settings settings;
        settings.routerEndpoint = endpoint;
        settings.name = name;
        settings.checkInterval = 200ms;
        settings.context = context;
        return settings;
    }

    // The member names, or nothing when the router did not answer within a second.
    static std::optional<std::vector<std::string>> Members(const Peer::Client & client)
    {
        const Peer::Outcome members = client.Members(Peer::CallOptions(Clock::now() + 1s).FailFast());
        if (!members)
            return std::nullopt;
        return members.results.values;
    }

    // Waits until the members are expected, for at most timeout; returns the last ones seen.
    static std::vector<std::string> WaitForMembers(const Peer::Client & client,
                                                   const std::vector<std::string> & expected,
                                                   std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        std::vector<std::string> seen;
        do
        {
            if (const auto names = Members(client))
                seen = *names;
            if (seen == expected)
                break;
            std::this_thread::sleep_for(20ms);
        } while (Clock::now() < deadline);
        return seen;
    }

    std::string Log() const
    {
        std::ifstream file(directory.File("router.log"));
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    TempDirectory directory;
    std::shared_ptr<zmqpp::context> context = std::make_shared<zmqpp::context>();
    std::unique_ptr<ChildProcess> router;
};

TEST_F(RouterConnections, AMemberWhoseConnectionClosesLeavesAtOnce)
{
    const std::string ipc = directory.Endpoint("router");
    const std::string tcp = LoopbackEndpoint(FindFreeLoopbackPort());
    for (const std::string & endpoint : {ipc, tcp})
    {
        SCOPED_TRACE(endpoint);
        StartRouter(endpoint);
        const Peer::Client honest(PeerSettings(endpoint, "honest"));
        ASSERT_TRUE(honest.WaitUntilReady(Clock::now() + 10s)) << "the router does not answer:\n" << Log();

        std::vector<std::string> everyone{"honest", "killed"};
        std::vector<std::unique_ptr<Peer::Client>> leavers;
        for (int index = 0; index < 19; ++index)
        {
            everyone.push_back("leaver-" + std::to_string(index));
            leavers.push_back(std::make_unique<Peer::Client>(PeerSettings(endpoint, everyone.back())));
        }
        // A process that exits without closing anything: the kernel closes its connection.
        ChildProcess killed(TANDREL_CLI, {"serve", "--router", endpoint, "--name", "killed"},
                            ChildProcess::Streams{"", "", directory.File("killed.log")});
        std::sort(everyone.begin(), everyone.end());
        ASSERT_EQ(WaitForMembers(honest, everyone, 10s), everyone);

        leavers.clear();
        killed.Signal(SIGKILL);
        ASSERT_TRUE(killed.WaitFor(5s).has_value());
        EXPECT_EQ(WaitForMembers(honest, {"honest"}, closeSeen), std::vector<std::string>{"honest"});
        EXPECT_THAT(Log(), HasSubstr("dropped killed: its connection closed"));

        router->Signal(SIGTERM);
        ASSERT_EQ(router->WaitFor(10s), 0) << Log();
    }
}

// A router bound on each endpoint, reached on each connect endpoint, plain and with keys: a worker and
// a caller connected there call through it, and with keys the router's ZAP sees the caller's address.
TEST_F(RouterConnections, IPv6EndpointsAreBoundAndReached)
{
    if (!HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback: a socket cannot bind to ::1";
    const Peer::Certificate routerKeys = Peer::Certificate::Generate({"router"});
    const Peer::Certificate worker = Peer::Certificate::Generate({"worker"});
    const Peer::Certificate caller = Peer::Certificate::Generate({"caller"});
    const Peer::Certificate stranger = Peer::Certificate::Generate({"caller"});
    const std::string keys = directory.File("keys");
    const std::string allow = directory.File("allow");
    ASSERT_EQ(::mkdir(keys.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(allow.c_str(), 0700), 0);
    routerKeys.Write(keys + "/router.key");
    worker.Write(allow + "/worker.key");
    caller.Write(allow + "/caller.key");

    struct Case
    {
        std::string bind;
        std::string connect;
        // As the router's ZAP handler names a peer on that connect endpoint.
        std::string address;
    };
    const std::vector<Case> cases{
        {"tcp://[::1]:PORT", "tcp://[::1]:PORT", "::1"},
        {"tcp://*:PORT", "tcp://[::1]:PORT", "::1"},
        // A socket that takes both families sees an IPv4 peer at its IPv4-mapped address.
        {"tcp://*:PORT", "tcp://127.0.0.1:PORT", "::ffff:127.0.0.1"},
    };
    for (const Case & row : cases)
        for (const bool keyed : {false, true})
        {
            const std::string port = std::to_string(FindFreeLoopbackPort());
            const std::string bind = Replaced(row.bind, "PORT", port);
            const std::string connect = Replaced(row.connect, "PORT", port);
            SCOPED_TRACE(testing::Message() << bind << " reached on " << connect << (keyed ? " with keys" : " plain"));
            if (keyed)
                StartRouter(bind, {"--curve-secret", keys + "/router.key_secret", "--allow", allow});
            else
                StartRouter(bind);
            const auto withKey = [&](Peer::Settings settings, const Peer::Certificate & own) {
                if (keyed)
                {
                    settings.certificate = own;
                    settings.routerKey = routerKeys.PublicKey();
                }
                return settings;
            };
            auto service = std::make_unique<Peer::Service>(withKey(PeerSettings(connect, "worker"), worker));
            AddDemoFunctions(*service);
            const Background<Peer::Service> served(std::move(service));
            const Peer::Client client(withKey(PeerSettings(connect, "caller"), caller));
            const Peer::Outcome echo = client.Call("worker", "Echo", Peer::Values::Of(bind), 10s);
            ASSERT_TRUE(echo) << echo.ToString() << "\n" << Log();
            EXPECT_EQ(echo.results.values, std::vector<std::string>{bind});
            if (keyed)
            {
                const Peer::Client refused(withKey(PeerSettings(connect, "caller"), stranger));
                const std::string line = "refused a connection from " + row.address;
                const auto deadline = Clock::now() + 5s;
                while (Log().find(line) == std::string::npos && Clock::now() < deadline)
                    std::this_thread::sleep_for(20ms);
                EXPECT_THAT(Log(), HasSubstr(line));
            }
            router->Signal(SIGTERM);
            ASSERT_EQ(router->WaitFor(10s), 0) << Log();
        }
}

} // namespace
