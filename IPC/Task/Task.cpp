#include "IPC/Task/Task.h"

#include "Core/DataError.h"
#include "Core/DataInputString.h"
#include "Core/DataOutputString.h"
#include "Core/JsonSerializer.h"
#include "IPC/Version/detail/VersionListText.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace Kelstra::Tandrel {

using Core::DataStore;

// These texts are the member names in the JSON itself, so after a change to one of them, tasks
// written under the old name no longer yield that field.
const std::string Task::s_keyType = "task_key_type";
const std::string Task::s_keySender = "task_key_sender";
const std::string Task::s_keyTarget = "task_key_target";
const std::string Task::s_keyId = "task_key_id";
const std::string Task::s_keyApiVersion = "task_key_version";
const std::string Task::s_keyHasError = "task_key_error";
const std::string Task::s_keyErrorText = "task_key_error_text";
const std::string Task::s_queryResultNeeded = "task_key_query_result_needed";
const std::string Task::s_keySupportedPeerVersions = "task_key_supported_versions";
const std::string Task::s_keySupportedRouterVersions = "task_key_router_versions";
const std::string Task::s_keyRequestMembers = "task_key_request_members";
const std::string Task::s_keyMember = "task_key_member";
const std::string Task::s_keyTargetFunction = "task_key_target_function";
const std::string Task::s_keyTargetFunctionName = "task_key_target_function_name";
// This key and the next serve at two levels: each names an array in the call object and also the
// single member of every entry in that array, as in
// {"task_key_param_types":[{"task_key_param_types":"int"}]}.
const std::string Task::s_keyParamTypes = "task_key_param_types";
const std::string Task::s_keyParamValues = "task_key_param_values";

const std::string Task::s_taskNotFoundError = "task_not_found";
const std::string Task::s_incorrectVersionError = "version_unsupported_by_target";
const std::string Task::s_incorrectRouterVersionError = "router_version_unsupported";
const std::string Task::s_invokationFailedError = "invocation_failed";
const std::string Task::s_socketSendingError = "socket_sending_failed";

namespace {

// Holds the last id drawn, not the next one, so the first fresh task gets 1. It is atomic because
// tasks may be created on several threads at once.
std::atomic<std::int64_t> s_lastId{0};

DataStore ParseObject(const std::string & json)
{
    auto input = Core::DataInputString::Create(&json);
    DataStore data = Core::JsonSerializer::Deserialize(input);
    // The getters and setters look up members by key, so any other top level is refused here,
    // before a task is built on it.
    if (data.GetType() != DataStore::Type::Object)
        throw Core::DataError(std::string("Task: the JSON text is not an object but ") +
                              DataStore::TypeName(data.GetType()));
    return data;
}

const char * CheckedText(const char * text, const char * writer)
{
    // Building a string_view from a null pointer is undefined, so the check has to come before
    // that conversion. The setters call this while forming the argument of SetText, so a throw
    // happens before m_data is touched.
    if (text == nullptr)
        throw std::invalid_argument(std::string("Task::") + writer + ": null pointer");
    return text;
}

// An array of one-key objects, each holding one text under key.
DataStore MakeEntries(const std::string & key, const std::vector<std::string> & texts)
{
    // With key "m" and the texts "a" and "b" the result is [{"m":"a"},{"m":"b"}]. No texts give an
    // empty array, and order and duplicates are kept.
    DataStore entries(DataStore::Type::Array);
    entries.Reserve(texts.size());
    for (const std::string & text : texts)
        entries.Push(DataStore()).Insert(key, DataStore(text));
    return entries;
}

// The entry under key of a value that must be an object or empty, as a creating lookup on a copy
// would see it: another kind is an error, not an empty entry.
const DataStore & EntryOf(const DataStore & value, const std::string & key)
{
    // Called only for its check of the kind; the members it returns are not used.
    value.Members();
    return value[key];
}

// Reads the call of a task in the order and with the checks that define the call descriptor: the
// version, the name, then each parameter's type and value. The texts reach the reader as views, so
// that GetTargetFunction copies them and the log line only appends them, and both fail alike.
template <typename CallReader>
void ReadCall(const DataStore & data, CallReader & reader)
{
    const DataStore & function = data[Task::s_keyTargetFunction];
    // Parsed from the stored text and not taken from m_version, and done first, so a bad version
    // text is reported ahead of any fault in the call.
    reader.Version(ApiVersion::FromString(data[Task::s_keyApiVersion].ToString()));
    reader.Name(EntryOf(function, Task::s_keyTargetFunctionName).StringView());
    const DataStore::Array & types = EntryOf(function, Task::s_keyParamTypes).Elements();
    const DataStore::Array & values = EntryOf(function, Task::s_keyParamValues).Elements();
    // Types and values are paired by position up to the shorter list: three types and two values
    // give two parameters, and the third type is not looked at.
    const std::size_t count = std::min(types.size(), values.size());
    reader.Reserve(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        // The views point into data, so a reader that keeps them, as CallLineParts does, must be
        // done with them before data changes or goes away.
        reader.Type(EntryOf(types[i], Task::s_keyParamTypes).StringView());
        reader.Value(EntryOf(values[i], Task::s_keyParamValues).StringView());
    }
}

// The descriptor itself: every text copied.
struct CallCopier
{
    TargetFunctionDesc & call;

    void Version(ApiVersion && version) { call.version = std::move(version); }
    void Name(std::string_view name) { call.name = name; }
    void Reserve(std::size_t count)
    {
        call.paramTypes.reserve(count);
        call.paramValues.reserve(count);
    }
    void Type(std::string_view type) { call.paramTypes.emplace_back(type); }
    void Value(std::string_view value) { call.paramValues.emplace_back(value); }
};

// What the log line shows of a call: the name, the values and the version, as views into the task.
struct CallLineParts
{
    ApiVersion version{0, 0, 0, 0, std::string()};
    std::string_view name;
    // A call's few values stay on the stack.
    boost::container::small_vector<std::string_view, 8> values;

    void Version(ApiVersion && read) { version = std::move(read); }
    void Name(std::string_view read) { name = read; }
    void Reserve(std::size_t count) { values.reserve(count); }
    // The line shows no types, so the view is dropped. ReadCall has still read it, which is why a
    // type of the wrong kind fails here too.
    void Type(std::string_view) {}
    void Value(std::string_view value) { values.push_back(value); }
};

} // namespace

Task::Task(const ApiVersion & version)
    : m_data(DataStore::Type::Object)
    , m_version(version)
{
    // Room for the fields a call or an answer carries, so that filling a task moves none of them;
    // fourteen members still fit the allocator's fast small blocks.
    constexpr std::size_t usualFields = 14;
    m_data.Reserve(usualFields);
    // fetch_add returns the value before the addition, so the 1 is added again to get this task's
    // own id. No two calls can draw the same number.
    const std::int64_t id = s_lastId.fetch_add(1, std::memory_order_seq_cst) + 1;
    SetId(std::to_string(id));
    // Goes through the text overload, so m_version ends up as what the stored text parses to.
    SetVersion(ApiVersion::ToString(version));
}

Task::Task(TaskDetails::Type type, std::string_view sender, std::string_view target, const ApiVersion & version)
    : Task(version)
{
    SetType(type);
    SetSender(sender);
    SetTarget(target);
}

// m_data is declared before m_version and so is initialized first, which the version lookup relies
// on. std::as_const selects the const lookup, so that reading does not use the one that creates
// entries.
Task::Task(const std::string & json)
    : m_data(ParseObject(json))
    , m_version(ApiVersion::FromString(std::as_const(m_data)[s_keyApiVersion].ToString()))
{
}

// A copy takes over every field, the id included, and draws no new one.
Task::Task(const Task & other) = default;
Task::Task(Task && other) noexcept = default;
Task & Task::operator=(const Task & other) = default;
Task & Task::operator=(Task && other) noexcept = default;
Task::~Task() = default;

// Answers from the parsed member without looking at the JSON data.
ApiVersion Task::GetVersion() const { return m_version; }

void Task::SetVersion(const ApiVersion & version) { SetVersion(ApiVersion::ToString(version)); }

void Task::SetVersion(const std::string & versionText)
{
    // Parsed before anything is stored, so a text that does not parse leaves the task as it was.
    ApiVersion parsed = ApiVersion::FromString(versionText);
    m_data[s_keyApiVersion] = DataStore(versionText);
    m_version = std::move(parsed);
}

std::string Task::ToJsonString() const
{
    std::string json;
    // The output writes into json through the pointer, and Serialize flushes before it returns, so
    // the text is complete here.
    Core::JsonSerializer::Serialize(m_data, Core::DataOutputString::Create(&json));
    return json;
}

TaskDetails::Type Task::GetType() const
{
    // Keeps the low 32 bits of the stored integer and reads them as signed: 4294967297 becomes 1
    // and -1 stays -1. A number that matches no enumerator is not refused here.
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(m_data[s_keyType].ToInt()));
    return static_cast<TaskDetails::Type>(static_cast<std::int32_t>(low));
}

void Task::SetType(TaskDetails::Type type) { m_data.Insert(s_keyType, DataStore(static_cast<long long>(type))); }

// The view is copied into a string the task owns, so the caller's buffer need not outlive the
// call.
void Task::SetText(const std::string & key, std::string_view text) { m_data.Insert(key, DataStore(std::string(text))); }

std::string Task::GetSender() const
{
    // A missing sender reads as empty text and not as an error, so callers cannot tell it from a
    // sender stored as "". The target, id and error text are read the same way.
    const DataStore * sender = m_data.Find(s_keySender);
    return sender != nullptr ? sender->ToString() : std::string();
}

void Task::SetSender(const std::string & sender) { SetText(s_keySender, sender); }
void Task::SetSender(const std::string_view & sender) { SetText(s_keySender, sender); }
// A string literal converts equally well to std::string and std::string_view, so without this
// overload such a call would be ambiguous.
void Task::SetSender(const char * sender) { SetText(s_keySender, CheckedText(sender, "SetSender")); }

std::string Task::GetTarget() const
{
    const DataStore * target = m_data.Find(s_keyTarget);
    return target != nullptr ? target->ToString() : std::string();
}

void Task::SetTarget(const std::string & target) { SetText(s_keyTarget, target); }
void Task::SetTarget(const std::string_view & target) { SetText(s_keyTarget, target); }
void Task::SetTarget(const char * target) { SetText(s_keyTarget, CheckedText(target, "SetTarget")); }

std::string Task::GetId() const
{
    const DataStore * id = m_data.Find(s_keyId);
    return id != nullptr ? id->ToString() : std::string();
}

void Task::SetId(const std::string & id)
{
    // Built before the old id is removed, so if the copy fails the task still has its id.
    DataStore value(id);
    if (m_data.Find(s_keyId) != nullptr)
        m_data.Remove(s_keyId);
    m_data.Insert(s_keyId, std::move(value));
}

bool Task::HasError() const
{
    const DataStore * flag = m_data.Find(s_keyHasError);
    // The null test comes first, so a task without the flag counts as having no error.
    return flag != nullptr && flag->ToBool();
}

// Sets the flag alone; the error text is a separate field that neither this nor SetErrorText keeps
// in line with the other.
void Task::SetError(bool hasError) { m_data.Insert(s_keyHasError, DataStore(hasError)); }

std::string Task::GetErrorText() const
{
    const DataStore * text = m_data.Find(s_keyErrorText);
    return text != nullptr ? text->ToString() : std::string();
}

void Task::SetErrorText(const std::string & text) { SetText(s_keyErrorText, text); }
void Task::SetErrorText(const std::string_view & text) { SetText(s_keyErrorText, text); }
void Task::SetErrorText(const char * text) { SetText(s_keyErrorText, CheckedText(text, "SetErrorText")); }

bool Task::IsQueryResultNeeded() const
{
    const DataStore * flag = m_data.Find(s_queryResultNeeded);
    return flag != nullptr && flag->ToBool();
}

void Task::SetQueryResultNeeded(bool needed) { m_data.Insert(s_queryResultNeeded, DataStore(needed)); }

void Task::SetList(const std::string & key, const std::vector<ApiVersion> & versions)
{
    m_data.Insert(key, DataStore(VersionListText::Join(versions)));
}

std::vector<ApiVersion> Task::GetList(const std::string & key) const
{
    // The parser reads the stored text in place, and the list is built anew on each call, so a
    // caller that needs it repeatedly should keep the result.
    return VersionListText::Parse(m_data[key].StringView());
}

void Task::SetPeerSupportedVersions(const std::vector<ApiVersion> & versions)
{
    SetList(s_keySupportedPeerVersions, versions);
}

void Task::SetRouterSupportedVersions(const std::vector<ApiVersion> & versions)
{
    SetList(s_keySupportedRouterVersions, versions);
}

std::vector<ApiVersion> Task::GetVersionsList() const { return GetList(s_keySupportedPeerVersions); }

std::vector<ApiVersion> Task::GetRouterVersions() const { return GetList(s_keySupportedRouterVersions); }

void Task::SetFunction(std::string_view name, const std::vector<std::string> & paramTypes,
                       const std::vector<std::string> & paramValues)
{
    // The call is put together apart from the task and inserted as the last step, so a failure
    // while building it leaves m_data alone. The version is not part of it, since ReadCall takes
    // that from the task's own field.
    DataStore function(DataStore::Type::Object);
    function.Reserve(3);
    function.Insert(s_keyTargetFunctionName, DataStore(name));
    function.Insert(s_keyParamTypes, MakeEntries(s_keyParamTypes, paramTypes));
    function.Insert(s_keyParamValues, MakeEntries(s_keyParamValues, paramValues));
    m_data.Insert(s_keyTargetFunction, std::move(function));
}

TargetFunctionDesc Task::GetTargetFunction() const
{
    TargetFunctionDesc call;
    // The copier holds a reference to call and fills it in place, so call has to be declared
    // first. If any part is of the wrong kind, the exception discards the half-filled descriptor.
    CallCopier copier{call};
    ReadCall(m_data, copier);
    return call;
}

void Task::SetMembersList(const std::vector<std::string> & members)
{
    m_data.Insert(s_keyRequestMembers, MakeEntries(s_keyMember, members));
}

std::vector<std::string> Task::GetMembersList() const
{
    // Refers to the array inside m_data, so nothing is copied until the loop takes each text.
    // Order and duplicates are kept.
    const DataStore::Array & entries = m_data[s_keyRequestMembers].Elements();
    std::vector<std::string> members;
    members.reserve(entries.size());
    for (const DataStore & entry : entries)
        members.push_back(entry[s_keyMember].ToString());
    return members;
}

std::string Task::ToString() const
{
    const DataStore * sender = m_data.Find(s_keySender);
    // This view and the next point into m_data, which stays unchanged throughout this const
    // method.
    const std::string_view senderText = sender != nullptr ? sender->StringView() : std::string_view();
    const DataStore * target = m_data.Find(s_keyTarget);
    const std::string_view targetText = target != nullptr ? target->StringView() : std::string_view();
    constexpr std::string_view from = "from ";
    constexpr std::string_view to = " to ";
    // Every piece is known before the line is written, so it is allocated once.
    std::string line;
    // The presence of a call decides the form of the line; the task's type is not consulted.
    if (m_data.Find(s_keyTargetFunction) != nullptr)
    {
        // Read as GetTargetFunction reads the call, without copying it.
        CallLineParts call;
        ReadCall(m_data, call);
        const std::string version = ApiVersion::ToString(call.version);
        constexpr std::string_view command = " cmd = ";
        constexpr std::string_view open = " {";
        constexpr std::string_view close = "} ver = ";
        std::size_t size = from.size() + senderText.size() + to.size() + targetText.size() + command.size() +
            call.name.size() + open.size() + close.size() + version.size();
        // The extra 1 is the semicolon after each value, the last one included. Sender a, target
        // b, function f and values 1 and 2 give "from a to b cmd = f {1;2;} ver = ", 33 characters
        // before the version. A piece added to the line must be added to this sum too, or the line
        // may be allocated twice.
        for (const std::string_view value : call.values)
            size += value.size() + 1;
        line.reserve(size);
        line.append(from).append(senderText).append(to).append(targetText);
        line.append(command).append(call.name).append(open);
        for (const std::string_view value : call.values)
        {
            line += value;
            line += ';';
        }
        line.append(close).append(version);
    }
    else
    {
        constexpr std::string_view type = " type = ";
        const std::string_view kind = TaskDetails::TypeName(GetType());
        line.reserve(from.size() + senderText.size() + to.size() + targetText.size() + type.size() + kind.size());
        line.append(from).append(senderText).append(to).append(targetText).append(type).append(kind);
    }
    return line;
}

} // namespace Kelstra::Tandrel
