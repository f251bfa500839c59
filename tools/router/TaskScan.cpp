#include "router/TaskScan.h"

#include "Core/DataError.h"
#include "Core/DataStore.h"
#include "Core/JsonSerializer.h"
#include "IPC/Task/Task.h"
#include "IPC/Version/VersionListText.h"
#include "router/ShortText.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>

namespace Kelstra::Tandrel::Tools {

namespace {

using Core::DataStore;
using Kind = DataStore::Type;

// The keys of a task that the scan reads, in the order in which TaskCheck checks their kinds.
enum TaskKey : std::uint8_t
{
    TypeField,
    SenderField,
    TargetField,
    IdField,
    VersionField,
    HasErrorField,
    ErrorTextField,
    QueryResultField,
    PeerVersionsField,
    RouterVersionsField,
    MembersField,
    CallField,
    fieldCount,
};

const std::string * const s_fieldKeys[fieldCount] = {
    &Task::s_keyType,
    &Task::s_keySender,
    &Task::s_keyTarget,
    &Task::s_keyId,
    &Task::s_keyApiVersion,
    &Task::s_keyHasError,
    &Task::s_keyErrorText,
    &Task::s_queryResultNeeded,
    &Task::s_keySupportedPeerVersions,
    &Task::s_keySupportedRouterVersions,
    &Task::s_keyRequestMembers,
    &Task::s_keyTargetFunction,
};

// A key that no reader reads.
constexpr std::uint8_t otherKey = 0xff;

// The task's keys by their size: a task has a dozen keys or more, and each is compared only with the
// one to three known keys of its size, where a comparison with each key in turn cost about 80
// instructions per key.
class TaskKeys
{
public:
    static const TaskKeys & Get()
    {
        static const TaskKeys keys;
        return keys;
    }

    std::uint8_t Find(std::string_view key) const noexcept
    {
        if (key.size() >= s_sizes)
            return otherKey;
        for (const std::uint8_t field : m_bySize[key.size()])
            if (field == otherKey || ShortTextEqual{}(key, *s_fieldKeys[field]))
                return field;
        return otherKey;
    }

private:
    static constexpr std::size_t s_sizes = 32;
    static constexpr std::size_t s_perSize = 4;

    TaskKeys()
    {
        for (auto & fields : m_bySize)
            fields.fill(otherKey);
        for (std::uint8_t field = 0; field < fieldCount; ++field)
        {
            // at throws, should a key ever be too long or one size too common for the table.
            auto & fields = m_bySize.at(s_fieldKeys[field]->size());
            fields.at(
                static_cast<std::size_t>(std::find(fields.begin(), fields.end(), otherKey) - fields.begin())) = field;
        }
    }

    // Each size's fields, then otherKey.
    std::array<std::array<std::uint8_t, s_perSize>, s_sizes> m_bySize{};
};

constexpr Kind s_fieldKinds[fieldCount] = {
    Kind::Integer, Kind::String,  Kind::String, Kind::String, Kind::String, Kind::Boolean,
    Kind::String,  Kind::Boolean, Kind::String, Kind::String, Kind::Array,  Kind::Object,
};
constexpr std::size_t s_requiredFields = 5;

// The message of DataStore's conversions of a value of another kind, which Task's readers throw.
std::string KindError(Kind expected, Kind found, std::string_view numberText)
{
    std::string message = "DataStore: expected ";
    message += DataStore::TypeName(expected);
    message += ", found ";
    message += DataStore::TypeName(found);
    if (found == Kind::Number)
        message.append(" ").append(numberText);
    return message;
}

// The kind of a value that a reader converts, and its text if it is a number: what the reader's
// message names when the value is of another kind than it wants.
struct FoundKind
{
    Kind kind = Kind::Null;
    std::string numberText;

    void Set(Kind found, std::string_view text)
    {
        kind = found;
        if (found == Kind::Number)
            numberText.assign(text);
    }
    // Null reads as every kind; of the others, only expected.
    bool Reads(Kind expected) const { return kind == Kind::Null || kind == expected; }
    std::string Error(Kind expected) const { return KindError(expected, kind, numberText); }
};

// An array whose elements a reader reads one by one: its kind, its length, and the first element that
// the reader refuses.
struct ReadList
{
    FoundKind found;
    std::size_t count = 0;
    std::size_t firstBad = SIZE_MAX;
    std::string error;

    void Reset(Kind kind, std::string_view numberText)
    {
        found.Set(kind, numberText);
        count = 0;
        firstBad = SIZE_MAX;
    }
    void Refuse(std::size_t index, std::string && message)
    {
        if (firstBad != SIZE_MAX)
            return;
        firstBad = index;
        error = std::move(message);
    }
};

// What a container of the text is to the readers.
enum class Role : std::uint8_t
{
    Ignored,
    Task,
    Call,
    ParamTypes,
    ParamValues,
    TypeEntry,
    ValueEntry,
    Members,
    MemberEntry,
};

// The keys of a call that ReadCall reads.
enum CallKey : std::uint8_t
{
    NameKey,
    TypesKey,
    ValuesKey,
};

// In an entry of a list, the one key that its reader reads.
constexpr std::uint8_t entryKey = 0;

// Takes Boost.JSON's parse events and keeps what the checks and the readers look at, the last of
// duplicate keys winning as in the core's tree. It accepts every event, as the core's reader does, so
// that the parser decides alone whether the text is well-formed.
class ScanHandler
{
public:
    static constexpr std::size_t max_array_size = -1;
    static constexpr std::size_t max_object_size = -1;
    static constexpr std::size_t max_string_size = -1;
    static constexpr std::size_t max_key_size = -1;

    using error_code = boost::json::error_code;
    using string_view = boost::json::string_view;

    // A top-level key of the task: its kind, and its value where the scan reads it.
    struct Slot
    {
        bool present = false;
        Kind kind = Kind::Null;
        TaskScan::Text text;
        long long integer = 0;
        bool flag = false;
    };

    // The call's keys: the name's kind and text, the kinds and entries of the two lists.
    struct Call
    {
        FoundKind nameKind;
        TaskScan::Text name;
        ReadList types;
        ReadList values;
    };

    explicit ScanHandler(std::string_view input) noexcept
        : m_input(input)
    {
    }

    bool on_document_begin(error_code &) { return true; }
    bool on_document_end(error_code &) { return true; }

    bool on_object_begin(error_code & error) { return Open(Kind::Object, error); }
    bool on_object_end(std::size_t, error_code &) { return Close(); }
    bool on_array_begin(error_code & error) { return Open(Kind::Array, error); }
    bool on_array_end(std::size_t, error_code &) { return Close(); }

    bool on_key_part(string_view part, std::size_t, error_code &)
    {
        if (Top().role != Role::Ignored)
            m_parts.append(part.data(), part.size());
        return true;
    }

    bool on_key(string_view last, std::size_t, error_code &)
    {
        Frame & frame = Top();
        if (frame.role == Role::Ignored)
            return true;
        const std::string_view key = Whole(last);
        switch (frame.role)
        {
        case Role::Task:
            frame.key = TaskKeyOf(key);
            break;
        case Role::Call:
            frame.key = CallKeyOf(key);
            break;
        case Role::TypeEntry:
            frame.key = EntryKeyOf(key, Task::s_keyParamTypes);
            break;
        case Role::ValueEntry:
            frame.key = EntryKeyOf(key, Task::s_keyParamValues);
            break;
        case Role::MemberEntry:
            frame.key = EntryKeyOf(key, Task::s_keyMember);
            break;
        default:
            break;
        }
        m_parts.clear();
        return true;
    }

    bool on_string_part(string_view part, std::size_t, error_code &)
    {
        if (WantsText())
            m_parts.append(part.data(), part.size());
        return true;
    }

    bool on_string(string_view last, std::size_t, error_code &)
    {
        if (WantsText())
        {
            TaskScan::Text & text = TextSlot();
            // A text that reached us in one piece lying in the input is the sender's bytes as they
            // stand; anything else went through the unescaping and is copied.
            const std::less<const char *> before;
            if (m_parts.empty() && !before(last.data(), m_input.data()) &&
                !before(m_input.data() + m_input.size(), last.data() + last.size()))
                text.Refer(std::string_view(last.data(), last.size()));
            else
            {
                m_parts.append(last.data(), last.size());
                text.Copy(m_parts);
                m_parts.clear();
            }
        }
        Value(Kind::String, {});
        return true;
    }

    bool on_number_part(string_view part, error_code &)
    {
        m_number.append(part.data(), part.size());
        return true;
    }

    bool on_int64(std::int64_t value, string_view last, error_code &)
    {
        const std::string_view text = WholeNumber(last);
        // "-0" is an integer to Boost.JSON and a number, kept as text, to the core.
        if (value == 0 && !text.empty() && text.front() == '-')
            Value(Kind::Number, text);
        else
        {
            m_integer = value;
            Value(Kind::Integer, text);
        }
        m_number.clear();
        return true;
    }

    bool on_uint64(std::uint64_t, string_view last, error_code &) { return Number(last); }
    bool on_double(double, string_view last, error_code &) { return Number(last); }

    bool on_bool(bool value, error_code &)
    {
        m_flag = value;
        Value(Kind::Boolean, {});
        return true;
    }

    bool on_null(error_code &)
    {
        Value(Kind::Null, {});
        return true;
    }

    bool on_comment_part(string_view, error_code &) { return true; }
    bool on_comment(string_view, error_code &) { return true; }

    Kind DocumentKind() const noexcept { return m_document; }
    Slot & Get(TaskKey key) noexcept { return m_slots[key]; }
    const Call & TheCall() const noexcept { return m_call; }
    const ReadList & MemberList() const noexcept { return m_members; }
    TaskScan::Text & CallName() noexcept { return m_call.name; }

private:
    struct Frame
    {
        Role role;
        // The slot of the last key read, in objects whose keys matter.
        std::uint8_t key;
    };

    static std::uint8_t TaskKeyOf(std::string_view key) noexcept { return TaskKeys::Get().Find(key); }

    static std::uint8_t CallKeyOf(std::string_view key) noexcept
    {
        if (ShortTextEqual{}(key, Task::s_keyTargetFunctionName))
            return NameKey;
        if (ShortTextEqual{}(key, Task::s_keyParamTypes))
            return TypesKey;
        if (ShortTextEqual{}(key, Task::s_keyParamValues))
            return ValuesKey;
        return otherKey;
    }

    static std::uint8_t EntryKeyOf(std::string_view key, const std::string & read) noexcept
    {
        return ShortTextEqual{}(key, read) ? entryKey : otherKey;
    }

    Frame & Top() noexcept { return m_frames[m_depth - 1]; }

    std::string_view Whole(string_view last)
    {
        if (m_parts.empty())
            return std::string_view(last.data(), last.size());
        m_parts.append(last.data(), last.size());
        return m_parts;
    }

    std::string_view WholeNumber(string_view last)
    {
        if (m_number.empty())
            return std::string_view(last.data(), last.size());
        m_number.append(last.data(), last.size());
        return m_number;
    }

    bool Number(string_view last)
    {
        Value(Kind::Number, WholeNumber(last));
        m_number.clear();
        return true;
    }

    // Whether the string that is coming is one whose text the scan keeps.
    bool WantsText() const noexcept
    {
        if (m_depth == 0)
            return false;
        const Frame & frame = m_frames[m_depth - 1];
        if (frame.role == Role::Task)
            return frame.key == SenderField || frame.key == TargetField || frame.key == IdField ||
                frame.key == VersionField || frame.key == PeerVersionsField || frame.key == RouterVersionsField;
        return frame.role == Role::Call && frame.key == NameKey;
    }

    TaskScan::Text & TextSlot() noexcept
    {
        const Frame & frame = Top();
        return frame.role == Role::Task ? m_slots[frame.key].text : m_call.name;
    }

    bool Open(Kind kind, error_code & error)
    {
        if (m_depth == m_frames.size())
        {
            error = boost::json::error::too_deep;
            return false;
        }
        const Role role = Value(kind, {});
        m_frames[m_depth++] = Frame{role, otherKey};
        return true;
    }

    bool Close()
    {
        const Frame frame = m_frames[--m_depth];
        // An entry's text is the last under its key, known when the entry closes.
        if (frame.role == Role::TypeEntry || frame.role == Role::ValueEntry || frame.role == Role::MemberEntry)
        {
            ReadList & list = frame.role == Role::TypeEntry ? m_call.types
                : frame.role == Role::ValueEntry            ? m_call.values
                                                            : m_members;
            if (!m_entry.Reads(Kind::String))
                list.Refuse(list.count - 1, m_entry.Error(Kind::String));
        }
        return true;
    }

    // Takes a value of kind where the open container puts it; numberText is a number's text. Returns
    // the role of the value if it is a container.
    Role Value(Kind kind, std::string_view numberText)
    {
        if (m_depth == 0)
        {
            m_document = kind;
            return kind == Kind::Object ? Role::Task : Role::Ignored;
        }
        Frame & frame = Top();
        switch (frame.role)
        {
        case Role::Ignored:
            return Role::Ignored;
        case Role::Task:
            return TaskValue(frame.key, kind);
        case Role::Call:
            return CallValue(frame.key, kind, numberText);
        case Role::ParamTypes:
            return ListElement(m_call.types, Role::TypeEntry, kind, numberText, true);
        case Role::ParamValues:
            return ListElement(m_call.values, Role::ValueEntry, kind, numberText, true);
        case Role::Members:
            return ListElement(m_members, Role::MemberEntry, kind, numberText, false);
        case Role::TypeEntry:
        case Role::ValueEntry:
        case Role::MemberEntry:
            if (frame.key == entryKey)
                m_entry.Set(kind, numberText);
            return Role::Ignored;
        }
        return Role::Ignored;
    }

    Role TaskValue(std::uint8_t field, Kind kind)
    {
        if (field == otherKey)
            return Role::Ignored;
        Slot & slot = m_slots[field];
        slot.present = true;
        slot.kind = kind;
        if (kind == Kind::Integer)
            slot.integer = m_integer;
        else if (kind == Kind::Boolean)
            slot.flag = m_flag;
        if (field == CallField && kind == Kind::Object)
        {
            m_call.nameKind.Set(Kind::Null, {});
            m_call.name.Refer({});
            m_call.types.Reset(Kind::Null, {});
            m_call.values.Reset(Kind::Null, {});
            return Role::Call;
        }
        if (field == MembersField && kind == Kind::Array)
        {
            m_members.Reset(Kind::Array, {});
            return Role::Members;
        }
        return Role::Ignored;
    }

    Role CallValue(std::uint8_t key, Kind kind, std::string_view numberText)
    {
        switch (key)
        {
        case NameKey:
            m_call.nameKind.Set(kind, numberText);
            // A later name of another kind replaces the text of an earlier one.
            if (kind != Kind::String)
                m_call.name.Refer({});
            break;
        case TypesKey:
            m_call.types.Reset(kind, numberText);
            return kind == Kind::Array ? Role::ParamTypes : Role::Ignored;
        case ValuesKey:
            m_call.values.Reset(kind, numberText);
            return kind == Kind::Array ? Role::ParamValues : Role::Ignored;
        default:
            break;
        }
        return Role::Ignored;
    }

    // An element of a list of one-key objects. The call's readers take only objects or null there;
    // the member list's reader takes anything and reads nothing from what is not an object.
    Role ListElement(ReadList & list, Role entry, Kind kind, std::string_view numberText, bool objectsOnly)
    {
        const std::size_t index = list.count++;
        if (kind == Kind::Object)
        {
            m_entry.Set(Kind::Null, {});
            return entry;
        }
        if (objectsOnly && kind != Kind::Null)
            list.Refuse(index, KindError(Kind::Object, kind, numberText));
        return Role::Ignored;
    }

    std::string_view m_input;
    std::array<Frame, Core::JsonSerializer::maxDepth> m_frames{};
    std::size_t m_depth = 0;
    Kind m_document = Kind::Null;
    std::array<Slot, fieldCount> m_slots;
    Call m_call;
    ReadList m_members;
    // The open entry of a list: the kind of the last value under its key. Entries do not nest.
    FoundKind m_entry;
    // The parts of a key or a kept string that came in pieces, and of a number.
    std::string m_parts;
    std::string m_number;
    // The scalar of the current event.
    long long m_integer = 0;
    bool m_flag = false;
};

void Parse(boost::json::basic_parser<ScanHandler> & parser, std::string_view text)
{
    boost::json::error_code error;
    const std::size_t parsed = parser.write_some(false, text.data(), text.size(), error);
    // The messages of TaskCheck, which wraps those of the core's reader.
    const auto fail = [parsed](const std::string & reason) {
        throw std::invalid_argument("malformed JSON: JSON text malformed at offset " + std::to_string(parsed) + ": " +
                                    reason);
    };
    if (error)
        fail(error.message());
    if (parsed < text.size())
        fail("unexpected text after the JSON value");
}

void CheckSize(ScanHandler & scan, TaskKey field, const char * what, std::size_t limit)
{
    const std::size_t size = scan.Get(field).text.View().size();
    if (size > limit)
        throw std::invalid_argument(std::string(what) + " of " + std::to_string(size) +
                                    " bytes, more than the limit of " + std::to_string(limit));
}

void CheckCount(ScanHandler & scan, TaskKey field, std::size_t limit)
{
    const ScanHandler::Slot & slot = scan.Get(field);
    if (!slot.present)
        return;
    const std::string_view text = slot.text.View();
    const std::size_t count = VersionListText::PieceCount(text);
    if (count > limit)
        throw std::invalid_argument(std::to_string(count) + " versions in " + *s_fieldKeys[field] +
                                    ", more than the limit of " + std::to_string(limit));
}

// The pieces of a version list as Task's list readers split and parse them.
void ReadVersions(std::string_view text, std::vector<ApiVersion> * versions)
{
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

// The call's first fault in the order in which ReadCall reads it: the name, the two lists, then each
// parameter's type and value as far as both lists reach.
void CheckCall(const ScanHandler::Call & call)
{
    const auto refuse = [](const std::string & message) { throw Core::DataError(message); };
    if (!call.nameKind.Reads(Kind::String))
        refuse(call.nameKind.Error(Kind::String));
    if (!call.types.found.Reads(Kind::Array))
        refuse(call.types.found.Error(Kind::Array));
    if (!call.values.found.Reads(Kind::Array))
        refuse(call.values.found.Error(Kind::Array));
    const std::size_t count = std::min(call.types.count, call.values.count);
    const std::size_t first = std::min(call.types.firstBad, call.values.firstBad);
    if (first >= count)
        return;
    refuse(call.types.firstBad == first ? call.types.error : call.values.error);
}

} // namespace

void TaskScan::Text::Refer(std::string_view text) noexcept
{
    m_view = text;
    m_decoded = false;
}

void TaskScan::Text::Copy(std::string_view text)
{
    m_copy.assign(text);
    m_decoded = true;
}

TaskScan::Fields TaskScan::Read(std::string_view text, const Peer::TaskCheck::Limits & limits)
{
    boost::json::parse_options options;
    options.max_depth = Core::JsonSerializer::maxDepth;
    options.allow_invalid_utf8 = true;
    boost::json::basic_parser<ScanHandler> parser(options, text);
    Parse(parser, text);
    ScanHandler & scan = parser.handler();

    if (scan.DocumentKind() != Kind::Object)
        throw std::invalid_argument(std::string("not a JSON object but ") + DataStore::TypeName(scan.DocumentKind()));
    for (std::uint8_t field = 0; field < fieldCount; ++field)
    {
        const ScanHandler::Slot & slot = scan.Get(static_cast<TaskKey>(field));
        const std::string & key = *s_fieldKeys[field];
        if (!slot.present)
        {
            if (field < s_requiredFields)
                throw std::invalid_argument("missing key " + key);
            continue;
        }
        if (slot.kind != s_fieldKinds[field])
            throw std::invalid_argument("key " + key + " holds " + DataStore::TypeName(slot.kind) + ", expected " +
                                        DataStore::TypeName(s_fieldKinds[field]));
    }
    CheckSize(scan, SenderField, "sender", limits.maxNameSize);
    CheckSize(scan, TargetField, "target", limits.maxNameSize);
    CheckCount(scan, PeerVersionsField, limits.maxVersions);
    CheckCount(scan, RouterVersionsField, limits.maxVersions);

    const long long kind = scan.Get(TypeField).integer;
    if (kind < TaskDetails::ConnectionCheck || kind > TaskDetails::QueryResult)
        throw std::invalid_argument("unknown kind " + std::to_string(kind));
    const ScanHandler::Slot & peerVersions = scan.Get(PeerVersionsField);
    if (kind == TaskDetails::Hello && !peerVersions.present)
        throw std::invalid_argument("missing key " + Task::s_keySupportedPeerVersions + " in a Hello");

    Fields fields;
    try
    {
        // A sender writes the same version into every task, so the last one read on this thread is kept.
        thread_local std::string lastVersionText;
        thread_local ApiVersion lastVersion{0, 0, 0, 0, std::string()};
        const std::string_view versionText = scan.Get(VersionField).text.View();
        if (versionText != lastVersionText || lastVersionText.empty())
        {
            lastVersion = ApiVersion::FromString(std::string(versionText));
            lastVersionText.assign(versionText);
        }
        fields.version = lastVersion;
        if (peerVersions.present)
            ReadVersions(peerVersions.text.View(), &fields.peerVersions);
        if (scan.Get(RouterVersionsField).present)
            ReadVersions(scan.Get(RouterVersionsField).text.View(), nullptr);
        const ReadList & members = scan.MemberList();
        if (scan.Get(MembersField).present && members.firstBad != SIZE_MAX)
            throw Core::DataError(members.error);
        fields.hasCall = scan.Get(CallField).present;
        if (fields.hasCall)
            CheckCall(scan.TheCall());
    }
    catch (const std::exception & error)
    {
        throw std::invalid_argument(std::string("malformed field: ") + error.what());
    }
    fields.type = static_cast<TaskDetails::Type>(kind);
    fields.sender = std::move(scan.Get(SenderField).text);
    fields.target = std::move(scan.Get(TargetField).text);
    fields.id = std::move(scan.Get(IdField).text);
    fields.queryResultNeeded = scan.Get(QueryResultField).present && scan.Get(QueryResultField).flag;
    fields.hasError = scan.Get(HasErrorField).present && scan.Get(HasErrorField).flag;
    if (fields.hasCall)
        fields.functionName = std::move(scan.CallName());
    return fields;
}

} // namespace Kelstra::Tandrel::Tools
