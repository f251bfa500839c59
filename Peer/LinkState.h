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
    // No connection to the router is up; libzmq keeps trying every reconnect interval.
    Down,
    // The router refused the Hello (no common version; the name is held by another live connection;
    // the router is full; the peer's key may not register the name). The Hello is repeated every
    // check interval.
    VersionsRefused,
    NameInUse,
    TooManyMembers,
    NameNotAllowed,
};

// "connecting", "ready", "down", "versions refused", "name in use", "too many members",
// "name not allowed".
TANDREL_PEER_EXPORT const char * LinkStateName(LinkState state) noexcept;

} // namespace Kelstra::Tandrel::Peer
