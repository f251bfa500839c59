#pragma once

#include "IPC/Task/TargetFunctionDesc.h"
#include "IPC/Task/TaskDetails.h"
#include "IPC/Version/ApiVersion.h"
#include "Protocol/Export.h"
#include "Protocol/TaskCheck.h"

#include <optional>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Protocol {

// A received task as a peer acts on it: the fields that Task's readers of the same names read, taken
// from the one value tree on which the text was checked, so that a received text is parsed once.
// A plain value. Exported for the peer library alone.
struct TANDREL_PROTOCOL_EXPORT ReceivedTask
{
    TaskDetails::Type type = TaskDetails::ConnectionCheck;
    std::string sender;
    std::string target;
    std::string id;
    ApiVersion version{0, 0, 0, 0, std::string()};
    bool hasError = false;
    std::string errorText;
    bool queryResultNeeded = false;
    // GetRouterVersions: empty when the task has none.
    std::vector<ApiVersion> routerVersions;
    // GetMembersList.
    std::vector<std::string> members;
    // GetTargetFunction: no name when the task carries no call.
    TargetFunctionDesc function;
    // The text itself, for the log lines that show the task.
    std::string text;

    // The task of text, refused as TaskCheck::Parse refuses it: std::invalid_argument with its message.
    // Texts as peers write them take ReadPlain; any other goes to the full parse into a value tree.
    static ReceivedTask Read(std::string text, const TaskCheck::Limits & limits);

    // The same task (all but text) by one pass over the bytes, without a value tree, for the texts
    // that peers write: an object of the known keys, each once, in any order, with no space between
    // tokens; strings without escapes or control bytes; a kind of one digit; the call's entries and
    // the member list as the writer makes them; and a task that passes the check. Nothing for any
    // other text, which it leaves to the full parse: only that parse refuses a text, so the two cannot
    // differ in what they refuse or why.
    static std::optional<ReceivedTask> ReadPlain(const std::string & text, const TaskCheck::Limits & limits);

    // The same task by the full parse alone, refused as Read refuses it: what Read does with a text
    // that ReadPlain leaves, and what holds ReadPlain to account in the tests and the fuzzer.
    static ReceivedTask ReadFull(std::string text, const TaskCheck::Limits & limits);

    // Task::ToString of the text; parses it again, for the rare line that shows a task.
    std::string ToString() const;
};

} // namespace Kelstra::Tandrel::Protocol
