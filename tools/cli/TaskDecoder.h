#pragma once

#include <istream>
#include <ostream>

namespace Kelstra::Tandrel::Tools {

// Reads task texts, one per line, and writes each one's log line and fields to out, or the line
// number and the reason it is malformed to errors. Blank lines are skipped.
class TaskDecoder
{
public:
    // Whether every line was a well-formed task.
    static bool Decode(std::istream & in, std::ostream & out, std::ostream & errors);
};

} // namespace Kelstra::Tandrel::Tools
