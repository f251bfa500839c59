#pragma once

#include "Protocol/Export.h"
#include "Protocol/detail/ScannedTask.h"

#include <string_view>

namespace Kelstra::Tandrel::Protocol {

// Reads any task text with Boost.JSON's parser, under the core's reader's options (its nesting limit,
// invalid UTF-8 taken), and refuses what that reader refuses, with its message. Stateless; any thread
// may call it.
class TANDREL_PROTOCOL_EXPORT FullTaskReader
{
public:
    // Fills found, which must be fresh, from text; its views are valid while text and found are.
    // Throws std::invalid_argument with TaskCheck::Parse's message for malformed JSON.
    static void Read(std::string_view text, ScannedTask & found);
};

} // namespace Kelstra::Tandrel::Protocol
