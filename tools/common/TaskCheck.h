#pragma once

#include "IPC/Task/Task.h"

#include <string>

namespace Kelstra::Tandrel::Tools {

// What a task text must be before a router or a peer acts on it: a JSON object with the header keys
// (kind, sender, target, id, version) of the right value kinds, a known kind, a version list on a
// Hello, and well-formed optional fields, so that no later read of the task can throw.
class TaskCheck
{
public:
    // The task of text; throws std::invalid_argument whose message says what is wrong.
    static Task Parse(const std::string & text);
};

} // namespace Kelstra::Tandrel::Tools
