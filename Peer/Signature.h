#pragma once

#include "Peer/Export.h"
#include "Protocol/FunctionNames.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelstra::Tandrel::Peer {

// The type names a function takes and returns, as a service lists them. A raw handler's signature is
// whatever its registrant wrote ("string..." for any number of strings, say). A plain value.
struct TANDREL_PEER_EXPORT Signature
{
    std::vector<std::string> parameters;
    std::vector<std::string> results;

    // "Add(int,int)->(int)"; "Nothing()->()" for no parameters and no results.
    std::string Describe(const std::string & function) const;
};

// The function every Service serves on its own: it answers with one "string" value per function,
// each the Describe text of that function's signature, sorted by name. It cannot be replaced.
// Protocol::listFunctionsName (Protocol/FunctionNames.h), under the peer library's name.
using Protocol::listFunctionsName;
// The router's function that an instance of a group (GROUP#INSTANCE) calls when it stops.
// Protocol::leaveFunctionName, under the peer library's name.
using Protocol::leaveFunctionName;

} // namespace Kelstra::Tandrel::Peer
