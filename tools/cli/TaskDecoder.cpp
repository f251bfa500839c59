/*
 * Turns non-blank input lines into readable listings of the tasks they hold. Decode counts the
 * lines and has TaskCheck parse the text; WriteFields then prints the task and reads the same text
 * again as a plain tree, which shows what optional and unknown keys it carries. A malformed line
 * is reported to errors and the loop goes on with the next one. Between lines nothing is kept but
 * the line number and the overall result.
 */
#include "cli/TaskDecoder.h"

#include "Core/DataInputString.h"
#include "Core/DataStore.h"
#include "Core/JsonSerializer.h"
#include "IPC/Task/Task.h"
#include "Peer/TaskCheck.h"
#include "common/VersionList.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Tools {

namespace {

void WriteFields(const std::string & text, const Task & task, std::ostream & out)
{
    // Optional fields are shown only when the text has them, so the tree tells which are present.
    const Core::DataStore tree = Core::JsonSerializer::Deserialize(Core::DataInputString::Create(&text));
    const auto has = [&tree](const std::string & key) { return tree.Find(key) != nullptr; };

    out << task.ToString() << '\n';
    out << "  id: " << task.GetId() << '\n';
    out << "  type: " << static_cast<int>(task.GetType()) << ' ' << TaskDetails::TypeName(task.GetType()) << '\n';
    out << "  sender: " << task.GetSender() << '\n';
    out << "  target: " << task.GetTarget() << '\n';
    out << "  version: " << task.GetVersion() << '\n';
    if (has(Task::s_keyHasError))
        out << "  error: " << (task.HasError() ? "true" : "false") << '\n';
    if (has(Task::s_keyErrorText))
        out << "  error text: " << task.GetErrorText() << '\n';
    if (has(Task::s_queryResultNeeded))
        out << "  query result needed: " << (task.IsQueryResultNeeded() ? "true" : "false") << '\n';
    if (has(Task::s_keySupportedPeerVersions))
        out << "  peer versions: " << FormatVersionList(task.GetVersionsList()) << '\n';
    if (has(Task::s_keySupportedRouterVersions))
        out << "  router versions: " << FormatVersionList(task.GetRouterVersions()) << '\n';
    if (has(Task::s_keyRequestMembers))
    {
        out << "  members:";
        for (const std::string & member : task.GetMembersList())
            out << ' ' << member;
        out << '\n';
    }
    // The call's values are read at the positions of its types, so the value list must be at least
    // as long as the type list.
    if (has(Task::s_keyTargetFunction))
    {
        const TargetFunctionDesc call = task.GetTargetFunction();
        out << "  function: " << call.name << '\n';
        for (std::size_t i = 0; i < call.paramTypes.size(); ++i)
            out << "    " << call.paramTypes[i] << '=' << call.paramValues[i] << '\n';
    }
    // The top-level keys that are not reported as "other key". A key that gets its own output
    // above belongs here too, or it would be printed twice.
    const std::vector<std::string> known = {
        Task::s_keyType,
        Task::s_keySender,
        Task::s_keyTarget,
        Task::s_keyId,
        Task::s_keyApiVersion,
        Task::s_keyHasError,
        Task::s_keyErrorText,
        Task::s_queryResultNeeded,
        Task::s_keySupportedPeerVersions,
        Task::s_keySupportedRouterVersions,
        Task::s_keyRequestMembers,
        Task::s_keyTargetFunction,
    };
    for (const Core::DataStore::Member & member : tree.Members())
        if (std::find(known.begin(), known.end(), member.key) == known.end())
            out << "  other key: " << member.key << '\n';
}

bool IsBlank(const std::string & line)
{
    // Takes unsigned char because isspace is undefined for negative values, which bytes above 127
    // can be as plain char. An empty line counts as blank.
    return std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

} // namespace

bool TaskDecoder::Decode(std::istream & in, std::ostream & out, std::ostream & errors)
{
    bool allGood = true;
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number)
    {
        if (IsBlank(line))
            continue;
        try
        {
            // Parse runs before WriteFields starts, so a line it refuses leaves nothing in out.
            WriteFields(line, Peer::TaskCheck::Parse(line), out);
        }
        catch (const std::invalid_argument & error)
        {
            errors << "line " << number << ": " << error.what() << '\n';
            allGood = false;
        }
    }
    return allGood;
}

} // namespace Kelstra::Tandrel::Tools
