#include "Protocol/detail/FullTaskReader.h"

#include "Core/JsonSerializer.h"
#include "IPC/Task/Task.h"
#include "Protocol/detail/Refusal.h"
#include "Protocol/detail/ShortText.h"

#include <boost/json/basic_parser_impl.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace Kelstra::Tandrel::Protocol {

namespace {

using Kind = ScannedTask::Kind;
using FoundKind = ScannedTask::FoundKind;

// What a container of the text is to the checks.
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

// In an entry of a list, the one key that the checks read.
constexpr std::uint8_t entryKey = 0;

// Takes Boost.JSON's parse events and keeps what the checks look at. It accepts every event, as the
// core's reader does, so that the parser decides alone whether the text is well-formed.
class ScanHandler
{
public:
    static constexpr std::size_t max_array_size = -1;
    static constexpr std::size_t max_object_size = -1;
    static constexpr std::size_t max_string_size = -1;
    static constexpr std::size_t max_key_size = -1;

    using error_code = boost::json::error_code;
    using string_view = boost::json::string_view;

    ScanHandler(std::string_view input, ScannedTask & found) noexcept
        : m_input(input)
        , m_found(found)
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
        const std::string_view key = WholeKey(last);
        switch (frame.role)
        {
        case Role::Task:
            frame.key = ScannedTask::FieldOf(key);
            break;
        case Role::Call:
            frame.key = ScannedTask::CallKeyOf(key);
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
            std::string_view & text = TextSlot();
            // A text that reached us in one piece lying in the input is the sender's bytes as they
            // stand; anything else went through the unescaping and is kept decoded.
            if (m_parts.empty() && InInput(last))
                text = std::string_view(last.data(), last.size());
            else
            {
                m_parts.append(last.data(), last.size());
                text = m_found.Keep(std::move(m_parts));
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
        // "-0" is an integer to Boost.JSON and a number, kept as text, to the core.
        const bool negative = m_number.empty() ? !last.empty() && last.front() == '-' : m_number.front() == '-';
        if (value == 0 && negative)
            return Number(last);
        m_number.clear();
        m_integer = value;
        Value(Kind::Integer, {});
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

private:
    struct Frame
    {
        Role role;
        // The field of the last key read, in objects whose keys matter.
        std::uint8_t key;
    };

    static std::uint8_t EntryKeyOf(std::string_view key, const std::string & read) noexcept
    {
        return ShortTextEqual{}(key, read) ? entryKey : ScannedTask::otherKey;
    }

    bool InInput(string_view text) const noexcept
    {
        const std::less<const char *> before;
        return !before(text.data(), m_input.data()) &&
            !before(m_input.data() + m_input.size(), text.data() + text.size());
    }

    Frame & Top() noexcept { return m_frames[m_depth - 1]; }

    std::string_view WholeKey(string_view last)
    {
        if (m_parts.empty())
            return std::string_view(last.data(), last.size());
        m_parts.append(last.data(), last.size());
        return m_parts;
    }

    // A number that is not a signed 64-bit integer, or is -0: its text, as the sender wrote it.
    bool Number(string_view last)
    {
        std::string_view text(last.data(), last.size());
        if (!m_number.empty() || !InInput(last))
        {
            m_number.append(last.data(), last.size());
            text = m_found.Keep(std::move(m_number));
        }
        m_number.clear();
        Value(Kind::Number, text);
        return true;
    }

    // Whether the string that is coming is one whose text the checks or the fields read.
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

    std::string_view & TextSlot() noexcept
    {
        const Frame & frame = Top();
        return frame.role == Role::Task ? m_found.slots[frame.key].text : m_found.call.name;
    }

    bool Open(Kind kind, error_code & error)
    {
        if (m_depth == m_frames.size())
        {
            error = boost::json::error::too_deep;
            return false;
        }
        const Role role = Value(kind, {});
        m_frames[m_depth++] = Frame{role, ScannedTask::otherKey};
        return true;
    }

    bool Close()
    {
        const Frame frame = m_frames[--m_depth];
        // An entry's text is the last under its key, known when the entry closes.
        if (frame.role == Role::TypeEntry || frame.role == Role::ValueEntry || frame.role == Role::MemberEntry)
        {
            ScannedTask::List & list = frame.role == Role::TypeEntry ? m_found.call.types
                : frame.role == Role::ValueEntry                     ? m_found.call.values
                                                                     : m_found.members;
            if (!m_entry.Reads(Kind::String))
                list.Refuse(list.count - 1, Kind::String, m_entry);
        }
        return true;
    }

    // Takes a value of kind where the open container puts it; numberText is a number's text. Returns
    // the role of the value if it is a container.
    Role Value(Kind kind, std::string_view numberText)
    {
        if (m_depth == 0)
        {
            m_found.document = kind;
            return kind == Kind::Object ? Role::Task : Role::Ignored;
        }
        const FoundKind found{kind, numberText};
        Frame & frame = Top();
        switch (frame.role)
        {
        case Role::Ignored:
            return Role::Ignored;
        case Role::Task:
            return TaskValue(frame.key, kind);
        case Role::Call:
            return CallValue(frame.key, found);
        case Role::ParamTypes:
            return ListElement(m_found.call.types, Role::TypeEntry, found, true);
        case Role::ParamValues:
            return ListElement(m_found.call.values, Role::ValueEntry, found, true);
        case Role::Members:
            return ListElement(m_found.members, Role::MemberEntry, found, false);
        case Role::TypeEntry:
        case Role::ValueEntry:
        case Role::MemberEntry:
            if (frame.key == entryKey)
                m_entry = found;
            return Role::Ignored;
        }
        return Role::Ignored;
    }

    Role TaskValue(std::uint8_t field, Kind kind)
    {
        if (field == ScannedTask::otherKey)
            return Role::Ignored;
        ScannedTask::Slot & slot = m_found.slots[field];
        m_found.Take(static_cast<Field>(field), kind);
        if (field == TypeField && kind == Kind::Integer)
            m_found.type = m_integer;
        else if (kind == Kind::Boolean)
            slot.flag = m_flag;
        if (field == CallField && kind == Kind::Object)
        {
            m_found.call = ScannedTask::Call();
            return Role::Call;
        }
        if (field == MembersField && kind == Kind::Array)
        {
            m_found.members = ScannedTask::List();
            m_found.members.found.kind = Kind::Array;
            return Role::Members;
        }
        return Role::Ignored;
    }

    Role CallValue(std::uint8_t key, const FoundKind & found)
    {
        switch (key)
        {
        case NameKey:
            m_found.call.nameKind = found;
            // A later name of another kind replaces the text of an earlier one.
            if (found.kind != Kind::String)
                m_found.call.name = {};
            break;
        case TypesKey:
            m_found.call.types = ScannedTask::List();
            m_found.call.types.found = found;
            return found.kind == Kind::Array ? Role::ParamTypes : Role::Ignored;
        case ValuesKey:
            m_found.call.values = ScannedTask::List();
            m_found.call.values.found = found;
            return found.kind == Kind::Array ? Role::ParamValues : Role::Ignored;
        default:
            break;
        }
        return Role::Ignored;
    }

    // An element of a list of one-key objects. The call's readers take only objects or null there;
    // the member list's reader takes anything and reads nothing from what is not an object.
    Role ListElement(ScannedTask::List & list, Role entry, const FoundKind & found, bool objectsOnly)
    {
        const std::size_t index = list.count++;
        if (found.kind == Kind::Object)
        {
            m_entry = FoundKind();
            return entry;
        }
        if (objectsOnly && found.kind != Kind::Null)
            list.Refuse(index, Kind::Object, found);
        return Role::Ignored;
    }

    std::string_view m_input;
    ScannedTask & m_found;
    std::array<Frame, Core::JsonSerializer::maxDepth> m_frames{};
    std::size_t m_depth = 0;
    // The open entry of a list: the kind of the last value under its key. Entries do not nest.
    FoundKind m_entry;
    // The parts of a key or a kept string that came in pieces, and of a number.
    std::string m_parts;
    std::string m_number;
    // The scalar of the current event.
    long long m_integer = 0;
    bool m_flag = false;
};

} // namespace

void FullTaskReader::Read(std::string_view text, ScannedTask & found)
{
    boost::json::parse_options options;
    options.max_depth = Core::JsonSerializer::maxDepth;
    options.allow_invalid_utf8 = true;
    boost::json::basic_parser<ScanHandler> parser(options, text, found);
    boost::json::error_code error;
    const std::size_t parsed = parser.write_some(false, text.data(), text.size(), error);
    // The messages of TaskCheck, which wraps those of the core's reader.
    const auto fail = [parsed](const std::string & reason) {
        Refusal::MalformedJson("JSON text malformed at offset " + std::to_string(parsed) + ": " + reason).Throw();
    };
    if (error)
        fail(error.message());
    if (parsed < text.size())
        fail("unexpected text after the JSON value");
}

} // namespace Kelstra::Tandrel::Protocol
