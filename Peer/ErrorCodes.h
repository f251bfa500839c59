#pragma once

#include "Protocol/ErrorCodes.h"

namespace Kelstra::Tandrel::Peer {

// The error codes under the peer library's name: Peer::ErrorCodes::taskNotFound is
// Protocol::ErrorCodes::taskNotFound (Protocol/ErrorCodes.h), where each is defined.
namespace ErrorCodes = Protocol::ErrorCodes;

} // namespace Kelstra::Tandrel::Peer
