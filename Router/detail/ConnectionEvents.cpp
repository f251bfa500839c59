#include "Router/detail/ConnectionEvents.h"

#include "Protocol/detail/InprocEndpoint.h"

#include <glog/logging.h>
#include <zmq.h>
#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Kelstra::Tandrel::Routing {

namespace {

constexpr int s_events = ZMQ_EVENT_ACCEPT_FAILED | ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED | ZMQ_EVENT_CLOSED |
    ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL | ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL;
// Events read in one call, so that a flood of connections still lets the router's other work through.
constexpr std::size_t s_eventsPerRead = 1024;
const char * const s_unknownAddress = "an unknown address";

// The peer's IP address and port, or for ipc its process and user as the kernel recorded them at
// connect; empty when the descriptor is no connected socket of those kinds.
std::string PeerAddress(int descriptor)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(descriptor, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return {};
    char host[INET6_ADDRSTRLEN] = {};
    switch (address.ss_family)
    {
    case AF_INET:
    {
        sockaddr_in ip{};
        std::memcpy(&ip, &address, sizeof ip);
        if (inet_ntop(AF_INET, &ip.sin_addr, host, sizeof host) == nullptr)
            return {};
        return std::string(host) + ':' + std::to_string(ntohs(ip.sin_port));
    }
    case AF_INET6:
    {
        sockaddr_in6 ip{};
        std::memcpy(&ip, &address, sizeof ip);
        if (inet_ntop(AF_INET6, &ip.sin6_addr, host, sizeof host) == nullptr)
            return {};
        return '[' + std::string(host) + "]:" + std::to_string(ntohs(ip.sin6_port));
    }
#if !defined(_WIN32)
    case AF_UNIX:
    {
        // The path of a peer's ipc socket is its own choice, its credentials are the kernel's.
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
            return {};
        return "local process " + std::to_string(credentials.pid) + " (uid " + std::to_string(credentials.uid) + ')';
    }
#endif
    default:
        return {};
    }
}

const char * ProtocolError(std::uint32_t code)
{
    switch (code)
    {
    case ZMQ_PROTOCOL_ERROR_ZMTP_UNEXPECTED_COMMAND:
        return "it sent an unexpected command";
    case ZMQ_PROTOCOL_ERROR_ZMTP_INVALID_SEQUENCE:
        return "it sent a command out of sequence";
    case ZMQ_PROTOCOL_ERROR_ZMTP_KEY_EXCHANGE:
        return "the key exchange failed";
    case ZMQ_PROTOCOL_ERROR_ZMTP_MALFORMED_COMMAND_UNSPECIFIED:
    case ZMQ_PROTOCOL_ERROR_ZMTP_MALFORMED_COMMAND_MESSAGE:
    case ZMQ_PROTOCOL_ERROR_ZMTP_MALFORMED_COMMAND_ERROR:
    case ZMQ_PROTOCOL_ERROR_ZMTP_MALFORMED_COMMAND_READY:
    case ZMQ_PROTOCOL_ERROR_ZMTP_MALFORMED_COMMAND_WELCOME:
        return "it sent a malformed command";
    case ZMQ_PROTOCOL_ERROR_ZMTP_MALFORMED_COMMAND_HELLO:
        return "it sent a malformed HELLO";
    case ZMQ_PROTOCOL_ERROR_ZMTP_MALFORMED_COMMAND_INITIATE:
        return "it sent a malformed INITIATE";
    case ZMQ_PROTOCOL_ERROR_ZMTP_INVALID_METADATA:
        return "it sent malformed metadata";
    case ZMQ_PROTOCOL_ERROR_ZMTP_CRYPTOGRAPHIC:
        return "its HELLO or INITIATE does not open with the router's key (a wrong router key?)";
    case ZMQ_PROTOCOL_ERROR_ZAP_UNSPECIFIED:
    case ZMQ_PROTOCOL_ERROR_ZAP_MALFORMED_REPLY:
    case ZMQ_PROTOCOL_ERROR_ZAP_BAD_REQUEST_ID:
    case ZMQ_PROTOCOL_ERROR_ZAP_BAD_VERSION:
    case ZMQ_PROTOCOL_ERROR_ZAP_INVALID_STATUS_CODE:
    case ZMQ_PROTOCOL_ERROR_ZAP_INVALID_METADATA:
        return "libzmq could not use the router's ZAP reply";
    default:
        return nullptr;
    }
}

} // namespace

ConnectionEvents::ConnectionEvents(zmqpp::context & context, zmqpp::socket & socket, std::string routerName, bool curve,
                                   std::chrono::milliseconds handshakeInterval, std::size_t tracked)
    : m_routerName(std::move(routerName))
    , m_curve(curve)
    , m_handshakeInterval(handshakeInterval)
    , m_tracked(tracked)
    , m_oneIoThread(zmq_ctx_get(static_cast<void *>(context), ZMQ_IO_THREADS) == 1)
    , m_monitor(context, zmqpp::socket_type::pair)
{
    const std::string endpoint = Protocol::InprocEndpoint("router", "events");
    socket.monitor(endpoint, s_events);
    m_monitor.set(zmqpp::socket_option::linger, 0);
    m_monitor.connect(endpoint);
}

Protocol::Descriptor ConnectionEvents::Descriptor() const
{
    Protocol::Descriptor descriptor = Protocol::noDescriptor;
    std::size_t size = sizeof descriptor;
    zmq_getsockopt(static_cast<void *>(m_monitor), ZMQ_FD, &descriptor, &size);
    return descriptor;
}

bool ConnectionEvents::Read(LogLimiter & log, RouterStats & stats, Clock::time_point now)
{
    for (std::size_t count = 0;;)
    {
        // When its share is read, as if more waited.
        Received received = Received::Event;
        if (count < s_eventsPerRead)
        {
            std::uint16_t event = 0;
            std::uint32_t value = 0;
            std::string endpoint;
            received = Next(event, value, endpoint);
            if (received == Received::Event)
            {
                ++count;
                Handle(event, value, endpoint, log, stats, now);
                continue;
            }
        }
        // Every event queued before the look-ups at the end of the read before has been read, so a
        // descriptor closed before its look-up would have shown its close.
        if (received == Received::None)
            m_lastWholeRead = m_read;
        const bool lookedUp = LookUpPending();
        ++m_read;
        if (received != Received::None)
            return false;
        // Read again, so that the addresses just looked up are believed.
        if (!lookedUp)
            return true;
    }
}

bool ConnectionEvents::ReadAll(LogLimiter & log, RouterStats & stats, Clock::time_point now)
{
    // Events come no faster than connections are accepted and closed, so a bounded number of reads
    // ends them but for a flood; then the rest waits for the next round.
    constexpr int reads = 64;
    for (int count = 0; count < reads; ++count)
        if (Read(log, stats, now))
            return true;
    return false;
}

std::optional<ConnectionEvents::Accepted> ConnectionEvents::OpenOn(int descriptor) const
{
    const auto found = m_open.find(descriptor);
    if (found == m_open.end())
        return std::nullopt;
    return Accepted{descriptor, found->second};
}

std::vector<ConnectionEvents::Accepted> ConnectionEvents::TakeClosed()
{
    std::vector<Accepted> closed;
    closed.swap(m_closed);
    return closed;
}

ConnectionEvents::Received ConnectionEvents::Next(std::uint16_t & event, std::uint32_t & value, std::string & endpoint)
{
    zmqpp::message frames;
    for (;;)
    {
        if (!m_monitor.receive(frames, true))
            return zmq_errno() == EINTR ? Received::Interrupted : Received::None;
        // libzmq's own: the event's number and value, then the endpoint.
        if (frames.parts() == 2 && frames.size(0) == sizeof event + sizeof value)
            break;
        LOG(ERROR) << m_routerName << " dropped a socket event of " << frames.parts() << " frames";
    }
    std::memcpy(&event, frames.raw_data(0), sizeof event);
    std::memcpy(&value, static_cast<const char *>(frames.raw_data(0)) + sizeof event, sizeof value);
    endpoint = frames.get(1);
    return Received::Event;
}

void ConnectionEvents::Handle(std::uint16_t event, std::uint32_t value, const std::string & endpoint, LogLimiter & log,
                              RouterStats & stats, Clock::time_point now)
{
    const bool closed = event == ZMQ_EVENT_DISCONNECTED || event == ZMQ_EVENT_CLOSED;
    // libzmq reports a failed handshake and then at once the close of its connection; anything else
    // between them is a sign that they did not belong together.
    if (m_failure && !closed)
    {
        Report(*m_failure, nullptr, log, now);
        m_failure.reset();
    }
    const int descriptor = static_cast<int>(value);
    switch (event)
    {
    case ZMQ_EVENT_ACCEPT_FAILED:
        if (log.Allow(LogLimiter::Kind::Connection, now))
            LOG(ERROR) << m_routerName << " could not accept a connection on " << endpoint << ": "
                       << std::strerror(static_cast<int>(value));
        return;
    case ZMQ_EVENT_ACCEPTED:
        m_open.insert_or_assign(descriptor, ++m_accepts);
        if (m_connections.size() < m_tracked || m_connections.count(descriptor) != 0)
        {
            m_connections.insert_or_assign(descriptor, Connection{now, std::nullopt, std::string()});
            m_pending.push_back(descriptor);
        }
        return;
    case ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL:
    case ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL:
        stats.HandshakeFailed();
        m_failure = Failure{event, value};
        return;
    default:
        break;
    }
    if (!closed)
        return;
    if (const auto open = m_open.find(descriptor); open != m_open.end())
    {
        m_closed.push_back(Accepted{descriptor, open->second});
        m_open.erase(open);
    }
    const auto found = m_connections.find(descriptor);
    if (m_failure)
    {
        Report(*m_failure, m_oneIoThread && found != m_connections.end() ? &found->second : nullptr, log, now);
        m_failure.reset();
    }
    if (found != m_connections.end())
        m_connections.erase(found);
}

void ConnectionEvents::Report(const Failure & failure, const Connection * connection, LogLimiter & log,
                              Clock::time_point now)
{
    if (!log.Allow(LogLimiter::Kind::Handshake, now))
        return;
    const bool believed = connection != nullptr && connection->lookedUpIn &&
        *connection->lookedUpIn < m_lastWholeRead && !connection->address.empty();
    LOG(WARNING) << m_routerName << ": "
                 << Describe(failure, believed ? connection->address : s_unknownAddress,
                             connection != nullptr ? std::optional<Clock::duration>(now - connection->accepted)
                                                   : std::nullopt);
}

std::string ConnectionEvents::Describe(const Failure & failure, const std::string & address,
                                       std::optional<Clock::duration> age) const
{
    if (failure.event == ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL)
    {
        if (failure.value == ZMQ_PROTOCOL_ERROR_ZMTP_MECHANISM_MISMATCH)
            return m_curve
                ? "a plain peer at " + address + " failed the handshake: this router takes CURVE connections only"
                : "a peer at " + address +
                    " failed the handshake: it asks for keys (CURVE?), and this router takes plain connections only";
        std::string cause;
        if (const char * words = ProtocolError(failure.value))
            cause = words;
        else
        {
            char code[32];
            std::snprintf(code, sizeof code, "protocol error 0x%08x", static_cast<unsigned>(failure.value));
            cause = code;
        }
        return std::string(m_curve ? "the CURVE handshake with " : "the handshake with ") + address +
            " failed: " + cause;
    }
    const int error = static_cast<int>(failure.value);
    if (error == EPIPE || error == ECONNRESET)
        return "the peer at " + address + " closed its connection before finishing the handshake";
    // libzmq reports a handshake that ran out of time with whatever errno its thread had last, most
    // often EAGAIN; a failure in the second half of the interval, or of an unknown age with EAGAIN, is
    // taken for one (the router reads the accept up to a loop round late).
    if (age ? *age * 2 >= m_handshakeInterval : error == EAGAIN)
        return "the peer at " + address + " did not finish its handshake within " +
            std::to_string(m_handshakeInterval.count()) + " ms";
    return "the handshake with " + address + " failed: " + std::strerror(error);
}

bool ConnectionEvents::LookUpPending()
{
    for (const int descriptor : m_pending)
    {
        // A descriptor closed since is left out; one accepted again is the new connection's.
        const auto found = m_connections.find(descriptor);
        if (found == m_connections.end() || found->second.lookedUpIn)
            continue;
        found->second.address = PeerAddress(descriptor);
        found->second.lookedUpIn = m_read;
    }
    const bool any = !m_pending.empty();
    m_pending.clear();
    return any;
}

} // namespace Kelstra::Tandrel::Routing
