#include "Router/detail/TaskScan.h"

#include "Core/DataError.h"
#include "Core/DataStore.h"
#include "IPC/Task/Task.h"
#include "IPC/Version/detail/VersionListText.h"
#include "Protocol/detail/ThreadOwn.h"
#include "Router/detail/FullTaskReader.h"
#include "Router/detail/PlainTaskReader.h"
#include "Router/detail/ScannedTask.h"
#include "Router/detail/ShortText.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Kelstra::Tandrel::Routing {

namespace {

using Core::DataStore;
using Kind = DataStore::Type;
using Limits = Peer::TaskCheck::Limits;

// The message of DataStore's conversions of a value of another kind, which Task's readers throw.
std::string KindError(Kind expected, const ScannedTask::FoundKind & found)
{
    std::string message = "DataStore: expected ";
    message += DataStore::TypeName(expected);
    message += ", found ";
    message += DataStore::TypeName(found.kind);
    if (found.kind == Kind::Number)
        message.append(" ").append(found.numberText);
    return message;
}

[[noreturn]] void RefuseSize(const char * what, std::size_t size, std::size_t limit)
{
    throw std::invalid_argument(std::string(what) + " of " + std::to_string(size) + " bytes, more than the limit of " +
                                std::to_string(limit));
}

// Inline: two names are checked in every task.
inline void CheckSize(const ScannedTask & found, ScannedTask::Field field, const char * what, std::size_t limit)
{
    if (const std::size_t size = found.slots[field].text.size(); size > limit)
        RefuseSize(what, size, limit);
}

// The list, when the task has one, within the limits.
void CheckVersionList(const ScannedTask & found, ScannedTask::Field field, const Limits & limits)
{
    if (!found.Has(field))
        return;
    VersionListText::CheckBounds(found.slots[field].text, ScannedTask::KeyOf(field), limits.maxVersions,
                                 limits.maxNameSize);
}

void CheckList(const ScannedTask::List & list)
{
    if (list.firstBad != SIZE_MAX)
        throw Core::DataError(KindError(list.wanted, list.bad));
}

// The call's first fault in the order in which ReadCall reads it: the name, the two lists, then each
// parameter's type and value as far as both lists reach.
void CheckCall(const ScannedTask::Call & call)
{
    const auto refuse = [](const std::string & message) { throw Core::DataError(message); };
    if (!call.nameKind.Reads(Kind::String))
        refuse(KindError(Kind::String, call.nameKind));
    if (!call.types.found.Reads(Kind::Array))
        refuse(KindError(Kind::Array, call.types.found));
    if (!call.values.found.Reads(Kind::Array))
        refuse(KindError(Kind::Array, call.values.found));
    const std::size_t count = std::min(call.types.count, call.values.count);
    const std::size_t first = std::min(call.types.firstBad, call.values.firstBad);
    if (first < count)
        CheckList(call.types.firstBad == first ? call.types : call.values);
}

// A view of what a reader read: into the received text, or into a decoded copy, which the fields must
// then hold themselves.
TaskScan::Text TextOf(const ScannedTask & found, std::string_view read)
{
    return found.Keeps(read) ? TaskScan::Text::Copied(read) : TaskScan::Text(read);
}

[[noreturn]] void RefuseField(const ScannedTask & found, ScannedTask::Field field)
{
    const std::string & key = ScannedTask::KeyOf(field);
    if (!found.Has(field))
        throw std::invalid_argument("missing key " + key);
    throw std::invalid_argument("key " + key + " holds " + DataStore::TypeName(found.slots[field].kind) +
                                ", expected " + DataStore::TypeName(ScannedTask::expectedKinds[field]));
}

// What text reads as, by read: the last text read on this thread is kept with its value, for a sender
// writes the same version, and the same version lists, into task after task. Tag keeps each use's own.
template <class Tag, class Value, class Read>
const Value & LastRead(std::string_view text, Read read)
{
    std::string & lastText = Protocol::ThreadOwn<Tag, std::string>();
    std::optional<Value> & last = Protocol::ThreadOwn<Tag, std::optional<Value>>();
    if (!last || !ShortTextEqual{}(text, lastText))
    {
        // A text that read refuses leaves nothing kept.
        last.reset();
        last.emplace(read(text));
        lastText.assign(text);
    }
    return *last;
}

const ApiVersion & VersionOf(std::string_view text)
{
    return LastRead<struct HeaderVersion, ApiVersion>(
        text, [](std::string_view view) { return ApiVersion::FromString(std::string(view)); });
}

// A version list as Task's list readers split and parse it.
template <class Tag>
const std::vector<ApiVersion> & VersionsOf(std::string_view text)
{
    return LastRead<Tag, std::vector<ApiVersion>>(text, VersionListText::Parse);
}

// What TaskCheck checks after the parse, in its order and with its messages, and the fields of a text
// that passes.
TaskScan::Fields Checked(const ScannedTask & found, const Limits & limits)
{
    if (found.document != Kind::Object)
        throw std::invalid_argument(std::string("not a JSON object but ") + DataStore::TypeName(found.document));
    if (!found.FieldsAsExpected())
        for (std::uint8_t number = 0; number < ScannedTask::fieldCount; ++number)
        {
            const auto field = static_cast<ScannedTask::Field>(number);
            if (found.Has(field) ? found.slots[field].kind != ScannedTask::expectedKinds[field]
                                 : field < ScannedTask::requiredFields)
                RefuseField(found, field);
        }
    CheckSize(found, ScannedTask::SenderField, "sender", limits.maxNameSize);
    CheckSize(found, ScannedTask::TargetField, "target", limits.maxNameSize);
    CheckVersionList(found, ScannedTask::PeerVersionsField, limits);
    CheckVersionList(found, ScannedTask::RouterVersionsField, limits);

    const long long kind = found.type;
    if (kind < TaskDetails::ConnectionCheck || kind > TaskDetails::QueryResult)
        throw std::invalid_argument("unknown kind " + std::to_string(kind));
    const ScannedTask::Slot & peerVersionList = found.slots[ScannedTask::PeerVersionsField];
    const bool hasPeerVersions = found.Has(ScannedTask::PeerVersionsField);
    if (kind == TaskDetails::Hello && !hasPeerVersions)
        throw std::invalid_argument("missing key " + Task::s_keySupportedPeerVersions + " in a Hello");

    const bool hasCall = found.Has(ScannedTask::CallField);
    std::vector<ApiVersion> peerVersions;
    const ApiVersion * version = nullptr;
    try
    {
        version = &VersionOf(found.slots[ScannedTask::VersionField].text);
        if (hasPeerVersions)
            peerVersions = VersionsOf<struct PeerVersionList>(peerVersionList.text);
        if (found.Has(ScannedTask::RouterVersionsField))
            VersionsOf<struct RouterVersionList>(found.slots[ScannedTask::RouterVersionsField].text);
        if (found.Has(ScannedTask::MembersField))
            CheckList(found.members);
        if (hasCall)
            CheckCall(found.call);
    }
    catch (const std::exception & error)
    {
        throw std::invalid_argument(std::string("malformed field: ") + error.what());
    }
    return TaskScan::Fields{
        static_cast<TaskDetails::Type>(kind),
        TextOf(found, found.slots[ScannedTask::SenderField].text),
        TextOf(found, found.slots[ScannedTask::TargetField].text),
        TextOf(found, found.slots[ScannedTask::IdField].text),
        *version,
        found.Has(ScannedTask::QueryResultField) && found.slots[ScannedTask::QueryResultField].flag,
        found.Has(ScannedTask::HasErrorField) && found.slots[ScannedTask::HasErrorField].flag,
        std::move(peerVersions),
        hasCall,
        hasCall ? TextOf(found, found.call.name) : TaskScan::Text(),
    };
}

} // namespace

TaskScan::Text TaskScan::Text::Copied(std::string_view text)
{
    Text copied;
    copied.m_copy = std::make_unique<std::string>(text);
    copied.m_view = *copied.m_copy;
    return copied;
}

TaskScan::Text::Text(const Text & other)
    : Text(other.m_copy ? Copied(*other.m_copy) : Text(other.m_view))
{
}

TaskScan::Text & TaskScan::Text::operator=(const Text & other)
{
    if (this != &other)
        *this = Text(other);
    return *this;
}

TaskScan::Fields TaskScan::Read(std::string_view text, const Limits & limits)
{
    if (const ScannedTask * found = PlainTaskReader::Read(text))
        return Checked(*found, limits);
    return ReadFull(text, limits);
}

std::optional<TaskScan::Fields> TaskScan::ReadPlain(std::string_view text, const Limits & limits,
                                                    PlainTaskReader::Bytes bytes)
{
    const ScannedTask * found = PlainTaskReader::Read(text, bytes);
    if (found == nullptr)
        return std::nullopt;
    return Checked(*found, limits);
}

TaskScan::Fields TaskScan::ReadFull(std::string_view text, const Limits & limits)
{
    ScannedTask found;
    FullTaskReader::Read(text, found);
    return Checked(found, limits);
}

} // namespace Kelstra::Tandrel::Routing
