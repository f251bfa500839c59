#pragma once

#include "Protocol/detail/TaskText.h"
#include "Router/detail/MemberRegistry.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Kelstra::Tandrel::Routing {

// The text of the router's answers to RequestMembers, the same text the answer's Task writes, with
// the list of members written once for each set of members. A list of every member is large (a
// thousand names of 256 bytes are 280 KB of text, 0.6 ms to build as a Task and many times that in
// an instrumented build) and any member may ask for it as often as it likes, so that building it for
// every request let a few peers that ask and never read hold the router for seconds. Not thread-safe:
// the router's thread owns it.
class MemberListText
{
public:
    // answer: the answer's fields but the list of members, which this sets.
    std::string Text(Protocol::TaskText answer, const MemberRegistry & members);

private:
    std::optional<std::uint64_t> m_changes;
    // The list's value as the answer's text holds it.
    std::string m_list;
};

} // namespace Kelstra::Tandrel::Routing
