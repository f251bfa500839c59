#pragma once

#include "Protocol/Export.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Kelstra::Tandrel::Protocol {

// Text from a peer made safe for one log line: control bytes and DEL as \xNN and the backslash as \\,
// so that no name or reason can end the line or forge another; longer texts are cut after limit bytes
// of the result and say how long they were. Safe from any thread.
TANDREL_PROTOCOL_EXPORT std::string LogText(std::string_view text, std::size_t limit = 256);

} // namespace Kelstra::Tandrel::Protocol
