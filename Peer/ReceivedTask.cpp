#include "Peer/ReceivedTask.h"

#include "IPC/Task/Task.h"
#include "IPC/Version/VersionListText.h"

#include "Core/DataError.h"
#include "Core/DataInputString.h"
#include "Core/DataStore.h"
#include "Core/JsonSerializer.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace Kelstra::Tandrel::Peer {

namespace {

using Core::DataStore;

// The values of a task's keys, found in one pass over the tree's members (the tree holds a key once:
// the last of duplicates, in the place of the first); null where the task has none.
struct Fields
{
    const DataStore * type = nullptr;
    const DataStore * sender = nullptr;
    const DataStore * target = nullptr;
    const DataStore * id = nullptr;
    const DataStore * version = nullptr;
    const DataStore * hasError = nullptr;
    const DataStore * errorText = nullptr;
    const DataStore * queryResultNeeded = nullptr;
    const DataStore * peerVersions = nullptr;
    const DataStore * routerVersions = nullptr;
    const DataStore * members = nullptr;
    const DataStore * function = nullptr;
};

// A key, where its value goes, and the kind it must be.
struct KeyKind
{
    const std::string & key;
    const DataStore * Fields::*field;
    DataStore::Type kind;
};

// In the order of the check: the header, then the optional keys.
const KeyKind required[] = {
    {Task::s_keyType, &Fields::type, DataStore::Type::Integer},
    {Task::s_keySender, &Fields::sender, DataStore::Type::String},
    {Task::s_keyTarget, &Fields::target, DataStore::Type::String},
    {Task::s_keyId, &Fields::id, DataStore::Type::String},
    {Task::s_keyApiVersion, &Fields::version, DataStore::Type::String},
};
const KeyKind optional[] = {
    {Task::s_keyHasError, &Fields::hasError, DataStore::Type::Boolean},
    {Task::s_keyErrorText, &Fields::errorText, DataStore::Type::String},
    {Task::s_queryResultNeeded, &Fields::queryResultNeeded, DataStore::Type::Boolean},
    {Task::s_keySupportedPeerVersions, &Fields::peerVersions, DataStore::Type::String},
    {Task::s_keySupportedRouterVersions, &Fields::routerVersions, DataStore::Type::String},
    {Task::s_keyRequestMembers, &Fields::members, DataStore::Type::Array},
    {Task::s_keyTargetFunction, &Fields::function, DataStore::Type::Object},
};

DataStore ParseTree(const std::string & text)
{
    try
    {
        return Core::JsonSerializer::Deserialize(Core::DataInputString::Create(&text));
    }
    catch (const Core::DataError & error)
    {
        throw std::invalid_argument(std::string("malformed JSON: ") + error.what());
    }
}

Fields FindFields(const DataStore & tree)
{
    Fields fields;
    for (const DataStore::Member & member : tree.Members())
    {
        // As a view, so that each comparison is a length check and, at most, a memcmp in place.
        const std::string_view key = member.key.View();
        const auto found = [key](const KeyKind & entry) { return key == entry.key; };
        if (const auto * entry = std::find_if(std::begin(required), std::end(required), found);
            entry != std::end(required))
            fields.*(entry->field) = &member.value;
        else if (const auto * other = std::find_if(std::begin(optional), std::end(optional), found);
                 other != std::end(optional))
            fields.*(other->field) = &member.value;
    }
    return fields;
}

void CheckKind(const DataStore & value, const KeyKind & expected)
{
    if (value.GetType() != expected.kind)
        throw std::invalid_argument("key " + expected.key + " holds " + DataStore::TypeName(value.GetType()) +
                                    ", expected " + DataStore::TypeName(expected.kind));
}

void CheckSize(const DataStore & name, const char * what, std::size_t limit)
{
    const std::size_t size = name.StringView().size();
    if (size > limit)
        throw std::invalid_argument(std::string(what) + " of " + std::to_string(size) +
                                    " bytes, more than the limit of " + std::to_string(limit));
}

void CheckCount(const DataStore * list, const std::string & key, std::size_t limit)
{
    if (list == nullptr)
        return;
    const std::size_t count = VersionListText::PieceCount(list->StringView());
    if (count > limit)
        throw std::invalid_argument(std::to_string(count) + " versions in " + key + ", more than the limit of " +
                                    std::to_string(limit));
}

// The header's kinds, the optional keys' kinds, the limits, the kind itself and a Hello's list.
TaskDetails::Type Check(const Fields & fields, const TaskCheck::Limits & limits)
{
    for (const KeyKind & entry : required)
    {
        const DataStore * value = fields.*(entry.field);
        if (value == nullptr)
            throw std::invalid_argument("missing key " + entry.key);
        CheckKind(*value, entry);
    }
    for (const KeyKind & entry : optional)
        if (const DataStore * value = fields.*(entry.field))
            CheckKind(*value, entry);

    CheckSize(*fields.sender, "sender", limits.maxNameSize);
    CheckSize(*fields.target, "target", limits.maxNameSize);
    CheckCount(fields.peerVersions, Task::s_keySupportedPeerVersions, limits.maxVersions);
    CheckCount(fields.routerVersions, Task::s_keySupportedRouterVersions, limits.maxVersions);

    const long long kind = fields.type->ToInt();
    if (kind < TaskDetails::ConnectionCheck || kind > TaskDetails::QueryResult)
        throw std::invalid_argument("unknown kind " + std::to_string(kind));
    if (kind == TaskDetails::Hello && fields.peerVersions == nullptr)
        throw std::invalid_argument("missing key " + Task::s_keySupportedPeerVersions + " in a Hello");
    return static_cast<TaskDetails::Type>(kind);
}

// The readers below read the checked tree as Task's readers of the same names read a task's text,
// with the same errors.

std::vector<std::string> MembersOf(const DataStore & list)
{
    const DataStore::Array & entries = list.Elements();
    std::vector<std::string> members;
    members.reserve(entries.size());
    for (const DataStore & entry : entries)
        members.push_back(entry[Task::s_keyMember].ToString());
    return members;
}

// The entry under key of a value that must be an object or empty: another kind is an error.
const DataStore & EntryOf(const DataStore & value, const std::string & key)
{
    value.Members();
    return value[key];
}

// GetTargetFunction: the name, then each parameter's type and value, as far as both lists go.
void ReadCall(const DataStore & function, TargetFunctionDesc & call)
{
    call.name = EntryOf(function, Task::s_keyTargetFunctionName).StringView();
    const DataStore::Array & types = EntryOf(function, Task::s_keyParamTypes).Elements();
    const DataStore::Array & values = EntryOf(function, Task::s_keyParamValues).Elements();
    const std::size_t count = std::min(types.size(), values.size());
    call.paramTypes.reserve(count);
    call.paramValues.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        call.paramTypes.emplace_back(EntryOf(types[i], Task::s_keyParamTypes).StringView());
        call.paramValues.emplace_back(EntryOf(values[i], Task::s_keyParamValues).StringView());
    }
}

// The fields of a checked tree; the nested ones in the order in which a reader of the text would meet
// their faults.
void ReadFields(const Fields & fields, ReceivedTask & task)
{
    task.version = ApiVersion::FromString(fields.version->ToString());
    if (fields.peerVersions != nullptr)
        VersionListText::Parse(fields.peerVersions->StringView());
    if (fields.routerVersions != nullptr)
        task.routerVersions = VersionListText::Parse(fields.routerVersions->StringView());
    if (fields.members != nullptr)
        task.members = MembersOf(*fields.members);
    task.function.version = task.version;
    if (fields.function != nullptr)
        ReadCall(*fields.function, task.function);
    task.sender = fields.sender->StringView();
    task.target = fields.target->StringView();
    task.id = fields.id->StringView();
    task.hasError = fields.hasError != nullptr && fields.hasError->ToBool();
    if (fields.errorText != nullptr)
        task.errorText = fields.errorText->StringView();
    task.queryResultNeeded = fields.queryResultNeeded != nullptr && fields.queryResultNeeded->ToBool();
}

} // namespace

ReceivedTask ReceivedTask::Read(std::string text, const TaskCheck::Limits & limits)
{
    const DataStore tree = ParseTree(text);
    if (tree.GetType() != DataStore::Type::Object)
        throw std::invalid_argument(std::string("not a JSON object but ") + DataStore::TypeName(tree.GetType()));
    const Fields fields = FindFields(tree);
    ReceivedTask task;
    task.type = Check(fields, limits);
    try
    {
        ReadFields(fields, task);
    }
    catch (const std::exception & error)
    {
        throw std::invalid_argument(std::string("malformed field: ") + error.what());
    }
    task.text = std::move(text);
    return task;
}

std::string ReceivedTask::ToString() const { return Task(text).ToString(); }

} // namespace Kelstra::Tandrel::Peer
