#pragma once

#include "Protocol/LogText.h"

namespace Kelstra::Tandrel::Peer {

// Protocol::LogText (Protocol/LogText.h), under the peer library's name.
using Protocol::LogText;

} // namespace Kelstra::Tandrel::Peer
