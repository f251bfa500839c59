#pragma once

#include "Peer/Export.h"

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
inline constexpr std::string_view listFunctionsName = "tandrel.functions";
// The router's function that an instance of a group (GROUP#INSTANCE) calls when it stops: the router
// gives it no more of the group's calls and answers once it is so, after every call it forwarded to it.
inline constexpr std::string_view leaveFunctionName = "tandrel.leave";

} // namespace Kelstra::Tandrel::Peer
