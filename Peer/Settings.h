#pragma once

#include "IPC/Version/ApiVersion.h"
#include "Peer/Certificate.h"
#include "Protocol/Defaults.h"

#include <zmqpp/zmqpp.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Peer {

// How a Client or a Service reaches its router. The defaults are those of `tandrel router`
// (Protocol/Defaults.h). A plain
// value, copied by the peer it is given to; the peer checks it (see the peers' constructors).
struct Settings
{
    std::string routerEndpoint{Protocol::Defaults::endpoint};
    // The member name. Without one, a peer with a certificate takes its first name (one the router lets
    // its key take); a Client without either takes the program's name and a random tag
    // ("editor-3f9a0c1d"), so that two runs never share a name, and a Service needs one of them.
    std::string name;
    // A Service that is one instance of a group: it registers as NAME#INSTANCE, and the router balances
    // the calls for NAME among the group's instances (a call for NAME#INSTANCE reaches that one only).
    // The instance part is drawn at random (8 hex digits) when instance is empty; an instance given
    // implies joinGroup. Neither part may hold '#'.
    bool joinGroup = false;
    std::string instance;
    std::string routerName{Protocol::Defaults::routerName};
    // The version of this peer's own tasks, and the versions its Hello announces.
    ApiVersion version = Protocol::Defaults::Version();
    std::vector<ApiVersion> versions{Protocol::Defaults::Version()};
    // A ConnectionCheck goes to the router every interval; the router drops a member silent for three,
    // and the kernel's keepalive probes (after three intervals of quiet) close a connection to a router
    // host that is gone.
    std::chrono::milliseconds checkInterval = Protocol::Defaults::checkInterval;
    // How soon a lost connection is tried again (ZMQ_RECONNECT_IVL); a Hello follows as soon as the new
    // connection's handshake succeeds. Also the pause between the tries of a call that waits for ready.
    std::chrono::milliseconds reconnectInterval{100};
    // Longer received texts close the connection before they are buffered (ZMQ_MAXMSGSIZE), as the
    // router does with its own limit.
    std::size_t maxTaskSize = Protocol::Defaults::maxTaskSize;
    // What waits inbound, taken in or not: inputBytes / maxTaskSize texts, but at least 64
    // (ZMQ_RCVHWM); beyond that ZeroMQ stops reading the connection and its sender waits. With the
    // defaults a flood of the longest texts holds at most 64 MiB here. At least maxTaskSize.
    std::size_t inputBytes = std::size_t{64} << 20;
    // A Client's: the calls it keeps in flight at once; one more ends at once with TooManyCalls, so
    // that a caller that never waits cannot grow the client without bound.
    std::size_t maxCallsInFlight = 10000;
    // The ZeroMQ context to share; empty: the one that the process's peers given none share (one I/O
    // thread for all of them; a child process after a fork makes its own).
    std::shared_ptr<zmqpp::context> context;
    // CURVE, for a router that takes keyed peers only: this peer's own secret certificate and the
    // router's public key (the public-key of its certificate, 40 characters of Z85), both or neither.
    // With them the connection is encrypted and the router knows the peer by its key; without them
    // it is plain.
    std::optional<Certificate> certificate;
    std::string routerKey;

    // A Service's: a call runs at most once per caller and id. A call its caller sends again (after a
    // lost connection) while it runs is not run again, and one already answered is answered again
    // from the answers kept: each for answerKeepTime after it went out (make it at least the longest
    // deadline the callers use), at most answerCacheEntries of them in answerCacheBytes (their texts
    // and bookkeeping); beyond those the oldest go sooner, and are counted (Service::Counters).
    std::chrono::milliseconds answerKeepTime{60000};
    std::size_t answerCacheEntries = 100000;
    std::size_t answerCacheBytes = std::size_t{64} << 20;
    // A Service's: how long Stop lets running handlers finish and send their answers.
    std::chrono::milliseconds drainTime{1000};
};

} // namespace Kelstra::Tandrel::Peer
