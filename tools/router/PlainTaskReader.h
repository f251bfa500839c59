#pragma once

#include "router/ScannedTask.h"

#include <string_view>

namespace Kelstra::Tandrel::Tools {

// Reads a task text written as senders write it, in one pass over its bytes that checks the JSON
// grammar and fills what the checks look at as it goes: a JSON object whose strings have no escapes,
// whose numbers are integers of at most 18 digits other than -0, nested no deeper than the core's
// limit, with each of the task's and the call's keys at most once, and whose entries in the call's
// lists (objects) and in the member list hold a string or null under their key. It gives up on
// anything else, malformed text included, and then the parser reads the text; so it need only be
// right about what it takes, and it takes only what the parser takes and reads it as the parser does.
// Stateless; any thread may call it.
class PlainTaskReader
{
public:
    // Fills found, which must be fresh, from text and returns true; returns false where it gives up,
    // found then being half filled. Its views are into text.
    static bool Read(std::string_view text, ScannedTask & found) noexcept;
};

} // namespace Kelstra::Tandrel::Tools
