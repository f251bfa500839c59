/*
 * Turns a received text into a Task, or refuses it with std::invalid_argument saying what is
 * wrong. The text is first parsed into a plain tree, on which the key types, sizes, version counts
 * and the task's kind are checked from cheap to costly; only then is the Task built from the same
 * text and its nested fields read. The helpers throw on a misfit and otherwise return, so the
 * order of the calls in Parse decides which fault is reported first.
 */
#include "Peer/TaskCheck.h"

#include "Core/DataError.h"
#include "Core/DataInputString.h"
#include "Core/DataStore.h"
#include "Core/JsonSerializer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Kelstra::Tandrel::Peer {

namespace {

using Core::DataStore;

// Holds a reference to the key's name, not a copy, so the name must outlive the table it stands
// in.
struct KeyKind
{
    const std::string & key;
    DataStore::Type kind;
};

void CheckKind(const DataStore & value, const KeyKind & expected)
{
    // The types must be equal; nothing is converted, so an Integer key holding the String "3" is
    // refused.
    if (value.GetType() != expected.kind)
        throw std::invalid_argument("key " + expected.key + " holds " + DataStore::TypeName(value.GetType()) +
                                    ", expected " + DataStore::TypeName(expected.kind));
}

DataStore ParseTree(const std::string & text)
{
    try
    {
        return Core::JsonSerializer::Deserialize(Core::DataInputString::Create(&text));
    }
    catch (const Core::DataError & error)
    {
        // Parse failures leave as the same exception type as the other refusals, so a caller needs
        // one catch.
        throw std::invalid_argument(std::string("malformed JSON: ") + error.what());
    }
}

// Looks the key up without testing for it, so it may run only after the required keys were found
// to be there and to be strings. The limit is in bytes, not characters, and a size equal to it
// passes.
void CheckSize(const DataStore & tree, const std::string & key, const char * what, std::size_t limit)
{
    const std::size_t size = tree[key].ToString().size();
    if (size > limit)
        throw std::invalid_argument(std::string(what) + " of " + std::to_string(size) +
                                    " bytes, more than the limit of " + std::to_string(limit));
}

void CheckCount(const DataStore * list, const std::string & key, std::size_t limit)
{
    // An absent list is within any limit.
    if (list == nullptr)
        return;
    const std::string & text = list->ToString();
    // Counts separators without splitting the text: "1;2;3" has two, so 3 versions. An empty text
    // counts as 1, and a trailing ';' adds one.
    const std::size_t count = static_cast<std::size_t>(std::count(text.begin(), text.end(), ';')) + 1;
    if (count > limit)
        throw std::invalid_argument(std::to_string(count) + " versions in " + key + ", more than the limit of " +
                                    std::to_string(limit));
}

} // namespace

Task TaskCheck::Parse(const std::string & text, const Limits & limits)
{
    const DataStore tree = ParseTree(text);
    if (tree.GetType() != DataStore::Type::Object)
        throw std::invalid_argument(std::string("not a JSON object but ") + DataStore::TypeName(tree.GetType()));

    const KeyKind required[] = {
        {Task::s_keyType, DataStore::Type::Integer},      {Task::s_keySender, DataStore::Type::String},
        {Task::s_keyTarget, DataStore::Type::String},     {Task::s_keyId, DataStore::Type::String},
        {Task::s_keyApiVersion, DataStore::Type::String},
    };
    for (const KeyKind & entry : required)
    {
        const DataStore * value = tree.Find(entry.key);
        if (value == nullptr)
            throw std::invalid_argument("missing key " + entry.key);
        CheckKind(*value, entry);
    }
    const KeyKind optional[] = {
        {Task::s_keyHasError, DataStore::Type::Boolean},
        {Task::s_keyErrorText, DataStore::Type::String},
        {Task::s_queryResultNeeded, DataStore::Type::Boolean},
        {Task::s_keySupportedPeerVersions, DataStore::Type::String},
        {Task::s_keySupportedRouterVersions, DataStore::Type::String},
        {Task::s_keyRequestMembers, DataStore::Type::Array},
        {Task::s_keyTargetFunction, DataStore::Type::Object},
    };
    // An absent key passes here, but one that is present must have the type listed.
    for (const KeyKind & entry : optional)
        if (const DataStore * value = tree.Find(entry.key))
            CheckKind(*value, entry);

    CheckSize(tree, Task::s_keySender, "sender", limits.maxNameSize);
    CheckSize(tree, Task::s_keyTarget, "target", limits.maxNameSize);
    CheckCount(tree.Find(Task::s_keySupportedPeerVersions), Task::s_keySupportedPeerVersions, limits.maxVersions);
    CheckCount(tree.Find(Task::s_keySupportedRouterVersions), Task::s_keySupportedRouterVersions, limits.maxVersions);

    const long long kind = tree[Task::s_keyType].ToInt();
    // Both ends of the range are accepted.
    if (kind < TaskDetails::ConnectionCheck || kind > TaskDetails::QueryResult)
        throw std::invalid_argument("unknown kind " + std::to_string(kind));
    if (kind == TaskDetails::Hello && tree.Find(Task::s_keySupportedPeerVersions) == nullptr)
        throw std::invalid_argument("missing key " + Task::s_keySupportedPeerVersions + " in a Hello");

    // The nested payloads and the version texts are read once here, so that their faults are named.
    try
    {
        Task task(text);
        // Each getter is called only for a key that is present, and for what it throws; its result
        // is dropped.
        if (tree.Find(Task::s_keySupportedPeerVersions) != nullptr)
            task.GetVersionsList();
        if (tree.Find(Task::s_keySupportedRouterVersions) != nullptr)
            task.GetRouterVersions();
        if (tree.Find(Task::s_keyRequestMembers) != nullptr)
            task.GetMembersList();
        if (tree.Find(Task::s_keyTargetFunction) != nullptr)
            task.GetTargetFunction();
        return task;
    }
    catch (const std::exception & error)
    {
        throw std::invalid_argument(std::string("malformed field: ") + error.what());
    }
}

} // namespace Kelstra::Tandrel::Peer
