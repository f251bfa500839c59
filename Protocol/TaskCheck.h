#pragma once

#include "IPC/Task/Task.h"
#include "Protocol/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Kelstra::Tandrel::Protocol {

// What a task text must be before a router or a peer acts on it: a JSON object with the header keys
// (kind, sender, target, id, version) of the right value kinds, a known kind, a version list on a
// Hello, and well-formed optional fields, so that no later read of the task can throw; names and
// version lists within the receiver's limits. Every received text goes through it before anything
// reads the task. Stateless: safe from any thread.
class TANDREL_PROTOCOL_EXPORT TaskCheck
{
public:
    // What a receiver takes from untrusted peers: longer names and longer version lists are refused
    // before they are read, so that no text can make the receiver hold more than it allows.
    struct Limits
    {
        // The longest sender, target and version of a version list, in bytes.
        std::size_t maxNameSize = SIZE_MAX;
        std::size_t maxVersions = SIZE_MAX;
    };

    // The task of text; throws std::invalid_argument whose message says what is wrong.
    static Task Parse(const std::string & text, const Limits & limits);
    static Task Parse(const std::string & text) { return Parse(text, Limits()); }
};

} // namespace Kelstra::Tandrel::Protocol
