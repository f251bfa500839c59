#pragma once

#include "IPC/Version/ApiVersion.h"
#include "Protocol/Certificate.h"
#include "Protocol/Defaults.h"
#include "Protocol/Limits.h"
#include "Router/Export.h"

#include <zmqpp/zmqpp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kelstra::Tandrel {

// The central router, the one `tandrel router` runs, to run inside a process of one's own (in tests,
// or embedded in an application): a ROUTER socket that registers peers by their Hello, answers the
// tasks addressed to its own name (Hello, RequestMembers, ConnectionCheck, the Status call) and
// forwards every other task, as the exact text received, to the member named as its target.
//
// It trusts no peer: every input is bounded, no send waits for a peer, a name belongs to the
// connection that registered it, and what it refuses is logged through glog (at a limited rate) with
// the reason. Given a certificate and an allow-list, its socket is a CURVE server that lets in only
// the keys on the list, and each connection may register only the names its key carries.
//
// Threading: Run serves on the thread that calls it, one thread at a time; Stop and Reload may be
// called from any thread, at any time until the Router is destroyed. Destroy it once Run has returned
// (or was never called).
class TANDREL_ROUTER_EXPORT Router
{
public:
    // The error texts of the router's own refusals: the codes of Protocol/ErrorCodes.h, where each is
    // defined, as the router sends them.
    static const std::string s_nameInUseError;
    // A Hello under a name that the connection's key may not register.
    static const std::string s_nameNotAllowedError;
    static const std::string s_tooManyMembersError;
    static const std::string s_targetLostError;
    static const std::string s_senderMismatchError;
    // A Status refused because it was asked for too often.
    static const std::string s_rateLimitedError;
    // A list of members longer than the longest task text.
    static const std::string s_answerTooLargeError;
    // The function of the call addressed to the router that it answers with its counters and members
    // (Protocol::statusFunctionName).
    static const std::string s_statusFunction;

    // A plain value, copied by the router; the defaults are those of `tandrel router` and of the
    // peers' Peer::Settings (Protocol/Defaults.h, where the two share one).
    struct Settings
    {
        std::string endpoint{Protocol::Defaults::endpoint};
        // The name that peers address the router by.
        std::string name{Protocol::Defaults::routerName};
        std::vector<ApiVersion> versions{Protocol::Defaults::Version()};
        // Peers are expected to send a task at least this often; a member silent for three of them is
        // dropped, and a connection that does not finish its handshake within as long is closed.
        std::chrono::milliseconds checkInterval = Protocol::Defaults::checkInterval;
        // ZeroMQ closes a connection that sends a longer frame before it is read whole.
        std::size_t maxTaskSize = Protocol::Defaults::maxTaskSize;
        // A task whose sender, target or id is longer is bad input.
        std::size_t maxNameSize = 256;
        // A Hello that announces more versions is bad input.
        std::size_t maxVersions = 64;
        // A Hello under a new name beyond this many members is refused.
        std::size_t maxMembers = 10000;
        // The calls forwarded to instances of groups (GROUP#INSTANCE) that are held until answered,
        // so that a lost instance's calls are answered target_lost at once: at most so many for one
        // instance and for all, each for at most so long.
        std::size_t maxOutstandingPerInstance = 10000;
        std::size_t maxOutstanding = 100000;
        std::chrono::milliseconds outstandingTime{60000};
        // Messages that may wait for one peer.
        int queueSize = 1000;
        // Bytes that may wait for one peer, and for all together; a peer's share of another's queue is
        // bounded as well, so that one sender cannot fill it.
        std::size_t peerQueueBytes = std::size_t{8} << 20;
        std::size_t totalQueueBytes = std::size_t{256} << 20;
        // Log every task received and every answer given, at INFO. Off, no task costs a log line.
        bool trace = false;
        // How often the counters are logged, at INFO.
        std::chrono::milliseconds statsInterval{60000};
        // CURVE: the router's own secret certificate and the folder of the public certificates of the
        // peers it lets in (the files that hold a public certificate; others are logged and left out),
        // both or neither. Without them, any peer that reaches the endpoint may register any free
        // name, and traffic is not encrypted.
        std::optional<Protocol::Certificate> certificate;
        std::string allowDirectory;
    };

    // The bounds of each setting; the constructor refuses a value outside them.
    struct Range
    {
        std::uint64_t low;
        std::uint64_t high;
    };
    static constexpr Range checkIntervalRange{1, Protocol::Limits::longestIntervalMs};
    static constexpr Range maxTaskSizeRange{Protocol::Limits::smallestMaxTaskSize, std::uint64_t{1} << 30};
    static constexpr Range maxNameSizeRange{1, Protocol::Limits::longestNameSize};
    static constexpr Range maxVersionsRange{1, Protocol::Limits::mostVersions};
    static constexpr Range maxMembersRange{1, 1000000};
    static constexpr Range maxOutstandingRange{1, 100000000};
    static constexpr Range outstandingTimeRange{1, 86400000};
    static constexpr Range queueSizeRange{1, 1000000};
    static constexpr Range peerQueueBytesRange{1024, std::uint64_t{1} << 32};
    static constexpr Range totalQueueBytesRange{1024, std::uint64_t{1} << 40};
    static constexpr Range statsIntervalRange{1000, 86400000};

    // Binds, on a ZeroMQ context of its own, which it terminates when destroyed.
    explicit Router(Settings settings);
    // Binds on context, which the router shares until it is destroyed (so that inproc peers of the
    // same context can reach it). Both throw std::invalid_argument naming the setting that is out of
    // its range (or an empty name or version list, a total queue smaller than a peer's, a certificate
    // without its allow-list or the other way round, or a public certificate), Protocol::CertificateError
    // naming the file of the allow-list that cannot be used, and zmqpp::exception when the endpoint
    // cannot be bound; a router that threw holds nothing.
    Router(std::shared_ptr<zmqpp::context> context, Settings settings);
    ~Router();

    Router(const Router &) = delete;
    Router & operator=(const Router &) = delete;

    const Settings & GetSettings() const noexcept;
    // Serves until Stop; returns at once when Stop came before. Failures of the socket and bad input
    // are logged and served on.
    void Run();
    void Stop() noexcept;
    // Has the allow-list read again, off Run's thread, which serves with the list it has until the new
    // one is read whole and takes it in one step: members whose keys may no longer register their
    // names are dropped, the others keep their connections and names. An allow-list that cannot be
    // read is logged and the one before kept. Calls during a read make one more read after it. Without
    // CURVE, only logged.
    void Reload() noexcept;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Kelstra::Tandrel
