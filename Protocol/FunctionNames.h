#pragma once

#include <string_view>

namespace Kelstra::Tandrel::Protocol {

// The function every Service of the peer library serves on its own: it answers with one "string"
// value per function, each the text of that function's signature ("Add(int,int)->(int)"), sorted by
// name.
inline constexpr std::string_view listFunctionsName = "tandrel.functions";
// The router's function that an instance of a group (GROUP#INSTANCE) calls when it stops: the router
// gives it no more of the group's calls and answers once it is so, after every call it forwarded to it.
inline constexpr std::string_view leaveFunctionName = "tandrel.leave";
// The call addressed to the router that it answers with its counters and members.
inline constexpr std::string_view statusFunctionName = "Status";

} // namespace Kelstra::Tandrel::Protocol
