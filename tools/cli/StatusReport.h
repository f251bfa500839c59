#pragma once

#include "Core/DataStore.h"

#include <ostream>
#include <string>

namespace Kelstra::Tandrel::Tools {

// The router's answer to a Status call (Router::s_statusFunction) as `tandrel status` prints it: the
// uptime, the counters, the errors and the bad input by kind, and one row per member listed.
class StatusReport
{
public:
    // Throws Core::DataError when text is not JSON or not an object.
    static Core::DataStore Parse(const std::string & text);
    // Throws Core::DataError when a field has another kind than the router writes.
    static void Print(const Core::DataStore & status, std::ostream & out);
};

} // namespace Kelstra::Tandrel::Tools
