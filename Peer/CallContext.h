#pragma once

#include <string>

namespace Kelstra::Tandrel::Peer {

// Who made a call, for a handler that asks for it: a typed handler whose first parameter is a
// `const CallContext &` gets it, and the function list leaves that parameter out. A plain value.
struct CallContext
{
    // The caller's member name. The router lets a connection speak only under the name registered to
    // it (and with CURVE keys only under a name its key may take), so it is as trustworthy as that.
    std::string caller;
    // The call's id: unique per caller across its restarts (a random tag and a counter), and the same
    // when the caller sends the call again after a lost connection.
    std::string id;
};

} // namespace Kelstra::Tandrel::Peer
