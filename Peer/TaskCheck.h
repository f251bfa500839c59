#pragma once

#include "Protocol/TaskCheck.h"

namespace Kelstra::Tandrel::Peer {

// What a received task text must be: the protocol library's check, under the name the peer library has
// always given it.
using TaskCheck = Protocol::TaskCheck;

} // namespace Kelstra::Tandrel::Peer
