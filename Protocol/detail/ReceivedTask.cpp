#include "Protocol/detail/ReceivedTask.h"

#include "IPC/Task/Task.h"
#include "IPC/Version/detail/VersionListText.h"

#include "Core/DataError.h"
#include "Core/DataInputString.h"
#include "Core/DataStore.h"
#include "Core/JsonSerializer.h"
#include "Protocol/detail/FieldCheck.h"
#include "Protocol/detail/PlainTaskText.h"
#include "Protocol/detail/Refusal.h"
#include "Protocol/detail/TaskFields.h"
#include "Protocol/detail/ThreadOwn.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace Kelstra::Tandrel::Protocol {

namespace {

using Core::DataStore;

// The values of a task's fields, by their numbers, found in one pass over the tree's members (the tree
// holds a key once: the last of duplicates, in the place of the first); null where the task has none.
// What CheckFields asks of them.
struct Fields
{
    const DataStore * operator[](Field field) const noexcept { return values[field]; }

    FieldSet Present() const noexcept
    {
        FieldSet present = 0;
        for (std::size_t field = 0; field < fieldCount; ++field)
            if (values[field] != nullptr)
                present = static_cast<FieldSet>(present | 1U << field);
        return present;
    }
    static bool FieldsAsExpected() noexcept { return false; }
    DataStore::Type KindAt(Field field) const noexcept { return values[field]->GetType(); }
    std::string_view TextAt(Field field) const noexcept { return values[field]->StringView(); }
    long long TypeNumber() const { return values[TypeField]->ToInt(); }

    std::array<const DataStore *, fieldCount> values{};
};

DataStore ParseTree(const std::string & text)
{
    try
    {
        return Core::JsonSerializer::Deserialize(Core::DataInputString::Create(&text));
    }
    catch (const Core::DataError & error)
    {
        Refusal::MalformedJson(error.what()).Throw();
    }
}

Fields FindFields(const DataStore & tree)
{
    Fields fields{};
    for (const DataStore::Member & member : tree.Members())
    {
        // As a view, so that each comparison is a length check and, at most, a memcmp in place.
        const std::string_view key = member.key.View();
        const auto & keys = TaskKeys();
        for (std::size_t field = 0; field < fieldCount; ++field)
            if (key == *keys[field])
            {
                fields.values[field] = &member.value;
                break;
            }
    }
    return fields;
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
    task.version = ApiVersion::FromString(fields[VersionField]->ToString());
    if (fields[PeerVersionsField] != nullptr)
        VersionListText::Parse(fields[PeerVersionsField]->StringView());
    if (fields[RouterVersionsField] != nullptr)
        task.routerVersions = VersionListText::Parse(fields[RouterVersionsField]->StringView());
    if (fields[MembersField] != nullptr)
        task.members = MembersOf(*fields[MembersField]);
    task.function.version = task.version;
    if (fields[CallField] != nullptr)
        ReadCall(*fields[CallField], task.function);
    task.sender = fields[SenderField]->StringView();
    task.target = fields[TargetField]->StringView();
    task.id = fields[IdField]->StringView();
    task.hasError = fields[HasErrorField] != nullptr && fields[HasErrorField]->ToBool();
    if (fields[ErrorTextField] != nullptr)
        task.errorText = fields[ErrorTextField]->StringView();
    task.queryResultNeeded = fields[QueryResultField] != nullptr && fields[QueryResultField]->ToBool();
}

// One pass over a text as peers write it; false for anything else, which the full parse then reads
// (and refuses, where it must). Fills the task as it goes: a task it gives up on is dropped.
class PlainReader
{
public:
    explicit PlainReader(const std::string & text)
        : m_at(text.data())
        , m_end(text.data() + text.size())
    {
    }

    bool Read(ReceivedTask & task, const TaskCheck::Limits & limits)
    {
        std::string_view version;
        std::optional<std::string_view> peerVersions;
        std::optional<std::string_view> routerVersions;
        unsigned seen = 0;
        if (!Take('{'))
            return false;
        do
        {
            std::string_view key;
            if (!String(key) || !Take(':'))
                return false;
            const int index = KeyIndex(key);
            if (index < 0 || (seen & (1U << index)) != 0)
                return false;
            seen |= 1U << index;
            bool read = false;
            switch (static_cast<Field>(index))
            {
            case TypeField:
                read = Kind(task.type);
                break;
            case SenderField:
                read = String(task.sender);
                break;
            case TargetField:
                read = String(task.target);
                break;
            case IdField:
                read = String(task.id);
                break;
            case VersionField:
                read = String(version);
                break;
            case HasErrorField:
                read = Bool(task.hasError);
                break;
            case ErrorTextField:
                read = String(task.errorText);
                break;
            case QueryResultField:
                read = Bool(task.queryResultNeeded);
                break;
            case PeerVersionsField:
                read = String(peerVersions.emplace());
                break;
            case RouterVersionsField:
                read = String(routerVersions.emplace());
                break;
            case MembersField:
                read = Entries(Task::s_keyMember, task.members);
                break;
            case CallField:
                read = Function(task.function);
                break;
            case fieldCount:
                break;
            }
            if (!read)
                return false;
        } while (Take(','));
        if (!Take('}') || m_at != m_end)
            return false;

        // The check's refusals, and whatever the readers of the version texts throw, are the full
        // parse's to make, with its messages.
        const unsigned required = headerSet | requiredFieldsOf[task.type];
        if ((seen & required) != required || task.sender.size() > limits.maxNameSize ||
            task.target.size() > limits.maxNameSize)
            return false;
        for (const auto & list : {peerVersions, routerVersions})
            if (list &&
                (VersionListText::PieceCount(*list) > limits.maxVersions ||
                 VersionListText::LongestPiece(*list) > limits.maxNameSize))
                return false;
        try
        {
            task.version = VersionOf(version);
            if (peerVersions)
                VersionListText::Parse(*peerVersions);
            if (routerVersions)
                task.routerVersions = VersionListText::Parse(*routerVersions);
        }
        catch (const std::exception &)
        {
            return false;
        }
        task.function.version = task.version;
        return true;
    }

private:
    // Each thread's last version text and what it reads as: a peer's texts carry one version or few.
    static ApiVersion VersionOf(std::string_view text)
    {
        struct Last
        {
            std::string text;
            ApiVersion version{0, 0, 0, 0, std::string()};
            bool known = false;
        };
        Last & cached = ThreadOwn<Last, Last>();
        std::string & lastText = cached.text;
        ApiVersion & last = cached.version;
        bool & known = cached.known;
        if (!known || text != lastText)
        {
            last = ApiVersion::FromString(std::string(text));
            lastText = text;
            known = true;
        }
        return last;
    }

    static int KeyIndex(std::string_view key)
    {
        const auto & keys = TaskKeys();
        for (std::size_t field = 0; field < fieldCount; ++field)
            if (key == *keys[field])
                return static_cast<int>(field);
        return -1;
    }

    bool Take(char expected)
    {
        if (m_at == m_end || *m_at != expected)
            return false;
        ++m_at;
        return true;
    }

    bool Literal(std::string_view word)
    {
        if (static_cast<std::size_t>(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    // A string without escapes or control bytes: it ends at the first byte that is a quote, a
    // backslash or a control byte, and only if that is a quote. Bytes of 0x80 and above are taken as
    // they are, as the core's parser takes them (it lets invalid UTF-8 through).
    bool String(std::string_view & value)
    {
        if (!Take('"'))
            return false;
        const char * const start = m_at;
        m_at = PlainTaskText::FirstStop(m_at, m_end);
        if (m_at == m_end || *m_at != '"')
            return false;
        value = std::string_view(start, static_cast<std::size_t>(m_at - start));
        ++m_at;
        return true;
    }

    bool String(std::string & value)
    {
        std::string_view view;
        if (!String(view))
            return false;
        value = view;
        return true;
    }

    // One digit of a known kind: a longer number, a fraction or an exponent stops the next Take.
    bool Kind(TaskDetails::Type & type)
    {
        if (m_at == m_end || *m_at < '0' + firstKind || *m_at > '0' + lastKind)
            return false;
        type = static_cast<TaskDetails::Type>(*m_at++ - '0');
        return true;
    }

    bool Bool(bool & value)
    {
        if (Literal("true"))
            value = true;
        else if (Literal("false"))
            value = false;
        else
            return false;
        return true;
    }

    // A list of objects of one key each, [{"key":"text"},...], as the writer makes the call's
    // parameters and the member list.
    bool Entries(const std::string & key, std::vector<std::string> & texts)
    {
        if (!Take('['))
            return false;
        if (Take(']'))
            return true;
        do
        {
            std::string_view entryKey;
            std::string_view text;
            if (!Take('{') || !String(entryKey) || entryKey != key || !Take(':') || !String(text) || !Take('}'))
                return false;
            texts.emplace_back(text);
        } while (Take(','));
        return Take(']');
    }

    // The call as the writer makes it: its name and both lists, each once, in any order.
    bool Function(TargetFunctionDesc & call)
    {
        if (!Take('{'))
            return false;
        unsigned seen = 0;
        do
        {
            std::string_view key;
            if (!String(key) || !Take(':'))
                return false;
            bool read = false;
            unsigned bit = 0;
            if (key == Task::s_keyTargetFunctionName)
            {
                bit = 1;
                read = String(call.name);
            }
            else if (key == Task::s_keyParamTypes)
            {
                bit = 2;
                read = Entries(Task::s_keyParamTypes, call.paramTypes);
            }
            else if (key == Task::s_keyParamValues)
            {
                bit = 4;
                read = Entries(Task::s_keyParamValues, call.paramValues);
            }
            if (!read || (seen & bit) != 0)
                return false;
            seen |= bit;
        } while (Take(','));
        // As GetTargetFunction reads it: the parameters that have both a type and a value.
        const std::size_t count = std::min(call.paramTypes.size(), call.paramValues.size());
        call.paramTypes.resize(count);
        call.paramValues.resize(count);
        return seen == 7 && Take('}');
    }

    const char * m_at;
    const char * const m_end;
};

} // namespace

std::optional<ReceivedTask> ReceivedTask::ReadPlain(const std::string & text, const TaskCheck::Limits & limits)
{
    std::optional<ReceivedTask> task(std::in_place);
    if (!PlainReader(text).Read(*task, limits))
        task.reset();
    return task;
}

ReceivedTask ReceivedTask::Read(std::string text, const TaskCheck::Limits & limits)
{
    if (std::optional<ReceivedTask> plain = ReadPlain(text, limits))
    {
        plain->text = std::move(text);
        return std::move(*plain);
    }
    return ReadFull(std::move(text), limits);
}

ReceivedTask ReceivedTask::ReadFull(std::string text, const TaskCheck::Limits & limits)
{
    const DataStore tree = ParseTree(text);
    if (tree.GetType() != DataStore::Type::Object)
        Refusal::NotAnObject(tree.GetType()).Throw();
    const Fields fields = FindFields(tree);
    ReceivedTask task;
    task.type = CheckFields(fields, limits);
    try
    {
        ReadFields(fields, task);
    }
    catch (const std::exception & error)
    {
        Refusal::MalformedField(error.what()).Throw();
    }
    task.text = std::move(text);
    return task;
}

std::string ReceivedTask::ToString() const { return Task(text).ToString(); }

} // namespace Kelstra::Tandrel::Protocol
