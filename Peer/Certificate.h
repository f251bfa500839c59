#pragma once

#include "Protocol/Certificate.h"

namespace Kelstra::Tandrel::Peer {

// Protocol::Certificate (Protocol/Certificate.h), under the peer library's name.
using Protocol::Certificate;

} // namespace Kelstra::Tandrel::Peer
