#pragma once

#include "Protocol/detail/Descriptor.h"
#include "Router/detail/LogLimiter.h"
#include "Router/detail/RouterStats.h"

#include <zmqpp/zmqpp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Kelstra::Tandrel::Routing {

// Reads the monitor of the router's socket: logs the connections that the socket could not accept and
// the peers that failed the handshake, by their addresses and with the cause in words, and counts the
// failures. libzmq names the bound endpoint in every event of a bound socket, never the peer, so a
// connection's address is looked up from the descriptor its accept reports (getpeername, or the peer's
// process for ipc), and a failure is tied to the connection whose close follows it. The events are read
// as they come: libzmq's I/O thread waits while the monitor's queue is full, and with it every
// connection. It also tells which connections closed, by descriptor and accept, so that the router
// drops their members at once. Used by the router's thread only.
class ConnectionEvents
{
public:
    using Clock = std::chrono::steady_clock;

    // Starts the monitor of socket, which must outlive this; the owner stops it (unmonitor) before
    // closing socket. curve: whether socket is a CURVE server; handshakeInterval: its
    // ZMQ_HANDSHAKE_IVL; tracked: the most connections whose addresses are kept (the failures of the
    // others name an unknown address). Throws zmqpp::exception when the monitor cannot be made.
    ConnectionEvents(zmqpp::context & context, zmqpp::socket & socket, std::string routerName, bool curve,
                     std::chrono::milliseconds handshakeInterval, std::size_t tracked);

    ConnectionEvents(const ConnectionEvents &) = delete;
    ConnectionEvents & operator=(const ConnectionEvents &) = delete;

    // A connection as the events name it: its descriptor and the number of its accept, which tells it
    // from the connections that had the descriptor before or get it after.
    struct Accepted
    {
        int descriptor;
        std::uint64_t number;
    };

    // Readable when events wait; libzmq's ZMQ_FD, so read until Read returns true before waiting on it.
    Protocol::Descriptor Descriptor() const;
    // Reads the events waiting without blocking, logs through log and counts the failed handshakes in
    // stats. False when more may wait: its share of events was read, or a signal interrupted it.
    bool Read(LogLimiter & log, RouterStats & stats, Clock::time_point now);
    // Reads until no event waits, so that every connection whose message was received before has shown
    // its accept. False when events kept coming for a bound of reads (or signals kept interrupting).
    bool ReadAll(LogLimiter & log, RouterStats & stats, Clock::time_point now);
    // The accept of the connection that the events read so far show open on descriptor, if any.
    std::optional<Accepted> OpenOn(int descriptor) const;
    // The connections whose close was read since the last call.
    std::vector<Accepted> TakeClosed();

private:
    struct Connection
    {
        Clock::time_point accepted;
        // The read of events at whose end the address was looked up. The descriptor may have been
        // closed, and even taken by another connection, before: the address is believed once a read of
        // every event queued since has not shown its close.
        std::optional<std::uint64_t> lookedUpIn;
        // Empty when it cannot be found.
        std::string address;
    };

    struct Failure
    {
        std::uint16_t event;
        std::uint32_t value;
    };

    enum class Received
    {
        Event,
        None,
        Interrupted,
    };

    Received Next(std::uint16_t & event, std::uint32_t & value, std::string & endpoint);
    void Handle(std::uint16_t event, std::uint32_t value, const std::string & endpoint, LogLimiter & log,
                RouterStats & stats, Clock::time_point now);
    // Logs the failure of connection, null when it is not known which connection failed.
    void Report(const Failure & failure, const Connection * connection, LogLimiter & log, Clock::time_point now);
    // The cause of a failure in words, as the rest of a line that names the peer's address.
    std::string Describe(const Failure & failure, const std::string & address,
                         std::optional<Clock::duration> age) const;
    // Whether there were any.
    bool LookUpPending();

    std::string m_routerName;
    bool m_curve;
    std::chrono::milliseconds m_handshakeInterval;
    std::size_t m_tracked;
    // With more than one I/O thread, the events of different connections may interleave, so a failure
    // cannot be tied to the close that follows it.
    bool m_oneIoThread;
    zmqpp::socket m_monitor;
    std::unordered_map<int, Connection> m_connections;
    // The number of the accept of every connection open, by descriptor: as many as the process has
    // descriptors, whatever the bound on the addresses kept.
    std::unordered_map<int, std::uint64_t> m_open;
    std::uint64_t m_accepts = 0;
    std::vector<Accepted> m_closed;
    // The descriptors of the connections accepted in this read, whose addresses are to be looked up.
    std::vector<int> m_pending;
    // Reads of events are counted; the last one that found no more.
    std::uint64_t m_read = 1;
    std::uint64_t m_lastWholeRead = 0;
    // A failed handshake, until the close of its connection that libzmq reports next.
    std::optional<Failure> m_failure;
};

} // namespace Kelstra::Tandrel::Routing
