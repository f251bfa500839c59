#pragma once

#include "Core/DataStore.h"
#include "Protocol/Export.h"
#include "Protocol/detail/TaskFields.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <string>
#include <string_view>

namespace Kelstra::Tandrel::Protocol {

// What a reader of a task text found in it for the checks that follow: the kind and the value of each
// key that TaskCheck looks at, the call's name and lists, and the member list, the last of duplicate
// keys winning as in the core's tree. Both of TaskScan's readers fill it alike, so that the checks and
// the fields are the same code whichever of them read the text. Texts are views into the text read,
// or into the decoded copies held here. A plain value, for one thread at a time.
struct TANDREL_PROTOCOL_EXPORT ScannedTask
{
    using Kind = Core::DataStore::Type;

    // What FieldOf and CallKeyOf return for a key that no check reads.
    static constexpr std::uint8_t otherKey = 0xff;

    // The kind of a value, and its text if it is a number (Kind::Number): what a reader's message
    // names when the value is not of the kind it wants.
    struct FoundKind
    {
        Kind kind = Kind::Null;
        std::string_view numberText;

        // Null reads as every kind; of the others, only expected.
        bool Reads(Kind expected) const noexcept { return kind == Kind::Null || kind == expected; }
    };

    // A top-level key that the text has (Has): its kind, and its value where the checks read it.
    struct Slot
    {
        // Kept for the keys whose text the fields or the checks read, when the value is a string.
        std::string_view text;
        Kind kind = Kind::Null;
        bool flag = false;
    };

    // An array whose elements a reader reads one by one: its kind, its length, and the first element
    // that the reader refuses, with the kind it wanted and the kind it found there.
    struct List
    {
        FoundKind found;
        std::size_t count = 0;
        std::size_t firstBad = SIZE_MAX;
        Kind wanted = Kind::Null;
        FoundKind bad;

        void Refuse(std::size_t index, Kind expected, const FoundKind & kind) noexcept
        {
            if (firstBad != SIZE_MAX)
                return;
            firstBad = index;
            wanted = expected;
            bad = kind;
        }
    };

    // The call's keys: the name's kind and text, and the two lists of parameters.
    struct Call
    {
        FoundKind nameKind;
        std::string_view name;
        List types;
        List values;
    };

    // The field (Field) that key names, or otherKey.
    static std::uint8_t FieldOf(std::string_view key) noexcept;
    // The call's key (CallKey) that key names, or otherKey.
    static std::uint8_t CallKeyOf(std::string_view key) noexcept;

    // Records that the text has field, of kind (the last of duplicate keys counting).
    void Take(Field field, Kind kind) noexcept
    {
        slots[field].kind = kind;
        const auto bit = static_cast<FieldSet>(1U << field);
        m_present = static_cast<FieldSet>(m_present | bit);
        m_wrongKinds = static_cast<FieldSet>((m_wrongKinds & ~bit) | (kind == KindOf(field) ? 0U : bit));
    }

    // Take(field, KindOf(field)).
    void TakeExpected(Field field) noexcept
    {
        slots[field].kind = KindOf(field);
        const auto bit = static_cast<FieldSet>(1U << field);
        m_present = static_cast<FieldSet>(m_present | bit);
        m_wrongKinds = static_cast<FieldSet>(m_wrongKinds & ~bit);
    }

    bool Has(Field field) const noexcept { return (m_present & (1U << field)) != 0; }

    // What CheckFields asks of what a reader found.
    FieldSet Present() const noexcept { return m_present; }
    Kind KindAt(Field field) const noexcept { return slots[field].kind; }
    std::string_view TextAt(Field field) const noexcept { return slots[field].text; }
    long long TypeNumber() const noexcept { return type; }

    // Takes what other read, but not the decoded texts that it holds: for a reader that read the same.
    void CopyRead(const ScannedTask & other) noexcept
    {
        document = other.document;
        slots = other.slots;
        type = other.type;
        call = other.call;
        members = other.members;
        m_present = other.m_present;
        m_wrongKinds = other.m_wrongKinds;
    }

    // Whether the text has every required field and each field it has is of the kind that the checks
    // want: one test for what the checks would find field by field.
    bool FieldsAsExpected() const noexcept { return (m_present & headerSet) == headerSet && m_wrongKinds == 0; }

    // A view of text that stays valid as long as this value: for texts that a reader decoded.
    std::string_view Keep(std::string text);
    // Whether view is into a text that Keep holds.
    bool Keeps(std::string_view view) const noexcept { return !m_decoded.empty() && Held(view); }

    Kind document = Kind::Null;
    std::array<Slot, fieldCount> slots;
    // The value of the kind's key, when it is an integer.
    long long type = 0;
    Call call;
    List members;

private:
    bool Held(std::string_view view) const noexcept;

    // A bit for each field, by its number: those that the text has, and those of another kind.
    FieldSet m_present = 0;
    FieldSet m_wrongKinds = 0;
    std::forward_list<std::string> m_decoded;
};

} // namespace Kelstra::Tandrel::Protocol
