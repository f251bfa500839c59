#include "Router/detail/TaskScan.h"

#include "Core/DataStore.h"
#include "IPC/Task/Task.h"
#include "IPC/Version/detail/VersionListText.h"
#include "Protocol/detail/FieldCheck.h"
#include "Protocol/detail/FullTaskReader.h"
#include "Protocol/detail/PlainTaskReader.h"
#include "Protocol/detail/Refusal.h"
#include "Protocol/detail/ScannedTask.h"
#include "Protocol/detail/ShortText.h"
#include "Protocol/detail/ThreadOwn.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Kelstra::Tandrel::Routing {

namespace {

using Core::DataStore;
using Kind = DataStore::Type;
using Limits = Protocol::TaskCheck::Limits;

[[noreturn]] void RefuseKind(Kind expected, const Protocol::ScannedTask::FoundKind & found)
{
    Protocol::Refusal::WrongInnerKind(expected, found.kind, found.numberText).Throw();
}

void CheckList(const Protocol::ScannedTask::List & list)
{
    if (list.firstBad != SIZE_MAX)
        RefuseKind(list.wanted, list.bad);
}

// The call's first fault in the order in which ReadCall reads it: the name, the two lists, then each
// parameter's type and value as far as both lists reach.
void CheckCall(const Protocol::ScannedTask::Call & call)
{
    if (!call.nameKind.Reads(Protocol::KindOf(Protocol::NameKey)))
        RefuseKind(Protocol::KindOf(Protocol::NameKey), call.nameKind);
    if (!call.types.found.Reads(Protocol::KindOf(Protocol::TypesKey)))
        RefuseKind(Protocol::KindOf(Protocol::TypesKey), call.types.found);
    if (!call.values.found.Reads(Protocol::KindOf(Protocol::ValuesKey)))
        RefuseKind(Protocol::KindOf(Protocol::ValuesKey), call.values.found);
    const std::size_t count = std::min(call.types.count, call.values.count);
    const std::size_t first = std::min(call.types.firstBad, call.values.firstBad);
    if (first < count)
        CheckList(call.types.firstBad == first ? call.types : call.values);
}

// A view of what a reader read: into the received text, or into a decoded copy, which the fields must
// then hold themselves.
TaskScan::Text TextOf(const Protocol::ScannedTask & found, std::string_view read)
{
    return found.Keeps(read) ? TaskScan::Text::Copied(read) : TaskScan::Text(read);
}

// What text reads as, by read: the last text read on this thread is kept with its value, for a sender
// writes the same version, and the same version lists, into task after task. Tag keeps each use's own.
template <class Tag, class Value, class Read>
const Value & LastRead(std::string_view text, Read read)
{
    std::string & lastText = Protocol::ThreadOwn<Tag, std::string>();
    std::optional<Value> & last = Protocol::ThreadOwn<Tag, std::optional<Value>>();
    if (!last || !Protocol::ShortTextEqual{}(text, lastText))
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
TaskScan::Fields Checked(const Protocol::ScannedTask & found, const Limits & limits)
{
    if (found.document != Kind::Object)
        Protocol::Refusal::NotAnObject(found.document).Throw();
    const TaskDetails::Type kind = Protocol::CheckFields(found, limits);
    const Protocol::ScannedTask::Slot & peerVersionList = found.slots[Protocol::PeerVersionsField];
    const bool hasPeerVersions = found.Has(Protocol::PeerVersionsField);

    const bool hasCall = found.Has(Protocol::CallField);
    std::vector<ApiVersion> peerVersions;
    const ApiVersion * version = nullptr;
    try
    {
        version = &VersionOf(found.slots[Protocol::VersionField].text);
        if (hasPeerVersions)
            peerVersions = VersionsOf<struct PeerVersionList>(peerVersionList.text);
        if (found.Has(Protocol::RouterVersionsField))
            VersionsOf<struct RouterVersionList>(found.slots[Protocol::RouterVersionsField].text);
    }
    catch (const std::exception & error)
    {
        Protocol::Refusal::MalformedField(error.what()).Throw();
    }
    if (found.Has(Protocol::MembersField))
        CheckList(found.members);
    if (hasCall)
        CheckCall(found.call);
    return TaskScan::Fields{
        kind,
        TextOf(found, found.slots[Protocol::SenderField].text),
        TextOf(found, found.slots[Protocol::TargetField].text),
        TextOf(found, found.slots[Protocol::IdField].text),
        *version,
        found.Has(Protocol::QueryResultField) && found.slots[Protocol::QueryResultField].flag,
        found.Has(Protocol::HasErrorField) && found.slots[Protocol::HasErrorField].flag,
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
    if (const Protocol::ScannedTask * found = Protocol::PlainTaskReader::Read(text))
        return Checked(*found, limits);
    return ReadFull(text, limits);
}

std::optional<TaskScan::Fields> TaskScan::ReadPlain(std::string_view text, const Limits & limits,
                                                    Protocol::PlainTaskReader::Bytes bytes)
{
    const Protocol::ScannedTask * found = Protocol::PlainTaskReader::Read(text, bytes);
    if (found == nullptr)
        return std::nullopt;
    return Checked(*found, limits);
}

TaskScan::Fields TaskScan::ReadFull(std::string_view text, const Limits & limits)
{
    Protocol::ScannedTask found;
    Protocol::FullTaskReader::Read(text, found);
    return Checked(found, limits);
}

} // namespace Kelstra::Tandrel::Routing
