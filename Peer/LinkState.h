#pragma once

#include "Peer/Export.h"

namespace Kelstra::Tandrel::Peer {

// Where a peer's connection to its router stands.
enum class LinkState
{
    // Connecting, or connected and waiting for the answer to its Hello.
    Connecting,
    // A member of the router: calls go out.
    Ready,
    // The connection to the router dropped, and no try to connect again has failed yet; libzmq tries
    // every reconnect interval.
    Down,
    // The router refused the Hello (no common version; the name is held by another live connection;
    // the router is full; the peer's key may not register the name). The Hello is repeated every
    // check interval.
    VersionsRefused,
    NameInUse,
    TooManyMembers,
    NameNotAllowed,
    // The last try to connect failed, and no handshake has succeeded since. The peer keeps trying (every
    // reconnect interval, or every check interval after a refused key or a mechanism mismatch, which
    // libzmq does not try again itself); a call's outcome names the endpoint, the likely cause and what
    // to do. Nothing accepted the connection (nothing listens there, or no socket file is there).
    Unreachable,
    // The ZeroMQ handshake failed: a plain peer and a CURVE router or the other way round, a wrong
    // router key, or a listener that is not a Tandrel router and never completes the handshake.
    HandshakeFailed,
    // The router refused this peer's key: it is not on the router's allow-list.
    KeyRefused,
};

// "connecting", "ready", "down", "versions refused", "name in use", "too many members",
// "name not allowed", "unreachable", "handshake failed", "key refused".
TANDREL_PEER_EXPORT const char * LinkStateName(LinkState state) noexcept;

} // namespace Kelstra::Tandrel::Peer
