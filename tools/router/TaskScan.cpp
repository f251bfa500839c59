/*
 * Turns a task text into TaskScan::Fields in two stages: a reader fills a ScannedTask, then
 * Checked judges it and either throws or builds the fields. Read tries the plain reader and, when
 * that declines, starts again with the full one; both results pass through the same Checked, so
 * the refusals do not depend on the reader. The checks stop at the first fault, so their order
 * decides which message a text with several faults gets. VersionOf keeps the last parsed version
 * per thread between calls.
 */
#include "router/TaskScan.h"

#include "Core/DataError.h"
#include "Core/DataStore.h"
#include "IPC/Task/Task.h"
#include "IPC/Version/VersionListText.h"
#include "router/FullTaskReader.h"
#include "router/PlainTaskReader.h"
#include "router/ScannedTask.h"
#include "router/ShortText.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>

namespace Kelstra::Tandrel::Tools {

namespace {

using Core::DataStore;
using Kind = DataStore::Type;
using Limits = Peer::TaskCheck::Limits;

// Indexed by ScannedTask::Field, so the order must follow that enum: Checked compares the kind of
// a present slot with its entry, and RefuseField names the entry as the expected kind.
constexpr Kind s_fieldKinds[ScannedTask::fieldCount] = {
    Kind::Integer, Kind::String,  Kind::String, Kind::String, Kind::String, Kind::Boolean,
    Kind::String,  Kind::Boolean, Kind::String, Kind::String, Kind::Array,  Kind::Object,
};

// The message of DataStore's conversions of a value of another kind, which Task's readers throw.
std::string KindError(Kind expected, const ScannedTask::FoundKind & found)
{
    std::string message = "DataStore: expected ";
    message += DataStore::TypeName(expected);
    message += ", found ";
    message += DataStore::TypeName(found.kind);
    // A Number also shows its text, so for 1.5 the message ends in a space and 1.5; other kinds
    // are named without their value.
    if (found.kind == Kind::Number)
        message.append(" ").append(found.numberText);
    return message;
}

void CheckSize(const ScannedTask & found, ScannedTask::Field field, const char * what, std::size_t limit)
{
    // The size is in bytes, not characters, and a text of exactly the limit passes: with a limit
    // of 64, 64 bytes are taken and 65 refused.
    const std::size_t size = found.slots[field].text.size();
    if (size > limit)
        throw std::invalid_argument(std::string(what) + " of " + std::to_string(size) +
                                    " bytes, more than the limit of " + std::to_string(limit));
}

void CheckCount(const ScannedTask & found, ScannedTask::Field field, std::size_t limit)
{
    const ScannedTask::Slot & slot = found.slots[field];
    if (!slot.present)
        return;
    // Counts the pieces without parsing them. Checked calls this before ReadVersions, so an
    // overlong list is refused before its versions are parsed or room is reserved for them.
    const std::size_t count = VersionListText::PieceCount(slot.text);
    if (count > limit)
        throw std::invalid_argument(std::to_string(count) + " versions in " + ScannedTask::KeyOf(field) +
                                    ", more than the limit of " + std::to_string(limit));
}

// The pieces of a version list as Task's list readers split and parse them.
void ReadVersions(std::string_view text, std::vector<ApiVersion> * versions)
{
    // With a null versions the pieces are still parsed, so a malformed one throws, but the results
    // are dropped.
    if (versions != nullptr)
        versions->reserve(VersionListText::PieceCount(text));
    std::string piece;
    VersionListText::ForEachPiece(text, [&](std::string_view view) {
        piece.assign(view);
        ApiVersion version = ApiVersion::FromString(piece);
        if (versions != nullptr)
            versions->push_back(std::move(version));
    });
}

void CheckList(const ScannedTask::List & list)
{
    // SIZE_MAX in firstBad means that no element was of a wrong kind; otherwise bad describes the
    // element at that index.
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
    // Elements beyond the shorter list are not judged. With 3 types, 2 values and the first bad
    // type at index 2, count is 2 and first is 2, so nothing is thrown. When both lists are bad at
    // index 1, the type is reported, as it is read before the value.
    const std::size_t first = std::min(call.types.firstBad, call.values.firstBad);
    if (first < count)
        CheckList(call.types.firstBad == first ? call.types : call.values);
}

// A view of what was read: into the received text, or a decoded copy that the fields must hold.
TaskScan::Text TextOf(std::string_view text, std::string_view read)
{
    TaskScan::Text result;
    // std::less orders pointers into unrelated buffers, for which the built-in comparison gives no
    // specified result. A view that lies wholly inside text is kept; anything else is copied,
    // since the ScannedTask is gone once the fields are returned.
    const std::less<const char *> before;
    if (!before(read.data(), text.data()) && !before(text.data() + text.size(), read.data() + read.size()))
        result.Refer(read);
    else
        result.Copy(read);
    return result;
}

// The refusal of a task whose field is missing or of another kind than the checks want.
[[noreturn]] void RefuseField(const ScannedTask & found, ScannedTask::Field field)
{
    const ScannedTask::Slot & slot = found.slots[field];
    const std::string & key = ScannedTask::KeyOf(field);
    if (!slot.present)
        throw std::invalid_argument("missing key " + key);
    throw std::invalid_argument("key " + key + " holds " + DataStore::TypeName(slot.kind) + ", expected " +
                                DataStore::TypeName(s_fieldKinds[field]));
}

// The version of the header's text. A sender writes the same version into every task, so the last one
// read on this thread is kept.
const ApiVersion & VersionOf(std::string_view text)
{
    thread_local std::string lastText;
    thread_local ApiVersion last{0, 0, 0, 0, std::string()};
    // lastText starts empty while last holds a placeholder, so an empty text must be parsed rather
    // than matched with it.
    if (!ShortTextEqual{}(text, lastText) || lastText.empty())
    {
        // Parsed before lastText changes: when FromString throws, the earlier text and version
        // still belong together. The returned reference is overwritten by a later call on this
        // thread, so callers copy the version.
        last = ApiVersion::FromString(std::string(text));
        lastText.assign(text);
    }
    return last;
}

// What TaskCheck checks after the parse, in its order and with its messages, and the fields of a text
// that passes.
TaskScan::Fields Checked(std::string_view text, const ScannedTask & found, const Limits & limits)
{
    if (found.document != Kind::Object)
        throw std::invalid_argument(std::string("not a JSON object but ") + DataStore::TypeName(found.document));
    for (std::uint8_t field = 0; field < ScannedTask::fieldCount; ++field)
    {
        // A present field must have its kind, required or not; an absent one is refused only when
        // its index is below requiredFields, which relies on the required fields coming first in
        // the enum.
        const ScannedTask::Slot & slot = found.slots[field];
        if (slot.present ? slot.kind != s_fieldKinds[field] : field < ScannedTask::requiredFields)
            RefuseField(found, static_cast<ScannedTask::Field>(field));
    }
    CheckSize(found, ScannedTask::SenderField, "sender", limits.maxNameSize);
    CheckSize(found, ScannedTask::TargetField, "target", limits.maxNameSize);
    CheckCount(found, ScannedTask::PeerVersionsField, limits.maxVersions);
    CheckCount(found, ScannedTask::RouterVersionsField, limits.maxVersions);

    // The range is checked on the wide integer, before the cast to TaskDetails::Type in the
    // result.
    const long long kind = found.type;
    if (kind < TaskDetails::ConnectionCheck || kind > TaskDetails::QueryResult)
        throw std::invalid_argument("unknown kind " + std::to_string(kind));
    const ScannedTask::Slot & peerVersionList = found.slots[ScannedTask::PeerVersionsField];
    if (kind == TaskDetails::Hello && !peerVersionList.present)
        throw std::invalid_argument("missing key " + Task::s_keySupportedPeerVersions + " in a Hello");

    const bool hasCall = found.slots[ScannedTask::CallField].present;
    std::vector<ApiVersion> peerVersions;
    // A pointer, because the version is found inside the try block and copied into the fields
    // after it.
    const ApiVersion * version = nullptr;
    try
    {
        version = &VersionOf(found.slots[ScannedTask::VersionField].text);
        if (peerVersionList.present)
            ReadVersions(peerVersionList.text, &peerVersions);
        // The router's versions are not part of the fields; they are parsed just to refuse a
        // malformed list.
        if (found.slots[ScannedTask::RouterVersionsField].present)
            ReadVersions(found.slots[ScannedTask::RouterVersionsField].text, nullptr);
        if (found.slots[ScannedTask::MembersField].present)
            CheckList(found.members);
        if (hasCall)
            CheckCall(found.call);
    }
    catch (const std::exception & error)
    {
        throw std::invalid_argument(std::string("malformed field: ") + error.what());
    }
    const ScannedTask::Slot & queryResult = found.slots[ScannedTask::QueryResultField];
    const ScannedTask::Slot & hasError = found.slots[ScannedTask::HasErrorField];
    // The values are positional and must keep the order of the members of Fields. Absent flags
    // read as false, and the name is empty without a call.
    return TaskScan::Fields{
        static_cast<TaskDetails::Type>(kind),
        TextOf(text, found.slots[ScannedTask::SenderField].text),
        TextOf(text, found.slots[ScannedTask::TargetField].text),
        TextOf(text, found.slots[ScannedTask::IdField].text),
        *version,
        queryResult.present && queryResult.flag,
        hasError.present && hasError.flag,
        std::move(peerVersions),
        hasCall,
        hasCall ? TextOf(text, found.call.name) : TaskScan::Text(),
    };
}

} // namespace

void TaskScan::Text::Refer(std::string_view text) noexcept
{
    m_view = text;
    m_decoded = false;
}

void TaskScan::Text::Copy(std::string_view text)
{
    // View builds its view from m_copy on each call instead of storing one here, so a Text that is
    // copied or moved never points into another's string.
    m_copy.assign(text);
    m_decoded = true;
}

TaskScan::Fields TaskScan::Read(std::string_view text, const Limits & limits)
{
    ScannedTask found;
    if (PlainTaskReader::Read(text, found))
        return Checked(text, found, limits);
    // ReadFull fills a new ScannedTask, so nothing that the plain reader stored before it gave up
    // reaches the checks.
    return ReadFull(text, limits);
}

std::optional<TaskScan::Fields> TaskScan::ReadPlain(std::string_view text, const Limits & limits)
{
    ScannedTask found;
    if (!PlainTaskReader::Read(text, found))
        return std::nullopt;
    return Checked(text, found, limits);
}

TaskScan::Fields TaskScan::ReadFull(std::string_view text, const Limits & limits)
{
    ScannedTask found;
    FullTaskReader::Read(text, found);
    return Checked(text, found, limits);
}

} // namespace Kelstra::Tandrel::Tools
