#pragma once

#include "Core/DataStore.h"
#include "IPC/Task/Task.h"
#include "IPC/Task/TaskDetails.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

// The fields of a task text: their keys, the JSON kind each must hold and the kinds of task that require
// it. The peers' and the router's readers, their checks and the documentation's test take every list
// of fields, every field number and the range of kinds from here; to add a field is to add a row.
//
// Not installed: header-only and constexpr, so that the readers' inner loops fold it. The keys are
// Task's own constants, reached through functions, since in a DLL another library's object has no
// address known at compile time.
namespace Kelstra::Tandrel::Protocol {

// The task kinds, first to last; any other number is an unknown kind.
constexpr TaskDetails::Type firstKind = TaskDetails::ConnectionCheck;
constexpr TaskDetails::Type lastKind = TaskDetails::QueryResult;

constexpr bool IsKnownKind(long long kind) noexcept { return kind >= firstKind && kind <= lastKind; }

// A set of kinds: a bit for each kind, by its number.
using KindSet = std::uint8_t;

constexpr KindSet KindBit(TaskDetails::Type kind) noexcept { return static_cast<KindSet>(1U << kind); }

constexpr KindSet allKinds = static_cast<KindSet>(((1U << (lastKind + 1)) - 1) & ~((1U << firstKind) - 1));

// The task's fields, numbered in the order of the rows of taskFields: the order in which the check
// reads them.
enum Field : std::uint8_t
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

// The keys of a call's object.
enum CallKey : std::uint8_t
{
    NameKey,
    TypesKey,
    ValuesKey,
    callKeyCount,
};

// One key of a task text: the key, the JSON kind of its value, and the kinds of task that must carry
// it (no kind: it may stand in any task).
struct FieldSpec
{
    const std::string & (*key)() noexcept;
    Core::DataStore::Type kind;
    KindSet requiredIn;
};

using Kind = Core::DataStore::Type;

inline constexpr FieldSpec taskFields[] = {
    {[]() noexcept -> const std::string & { return Task::s_keyType; }, Kind::Integer, allKinds},
    {[]() noexcept -> const std::string & { return Task::s_keySender; }, Kind::String, allKinds},
    {[]() noexcept -> const std::string & { return Task::s_keyTarget; }, Kind::String, allKinds},
    {[]() noexcept -> const std::string & { return Task::s_keyId; }, Kind::String, allKinds},
    {[]() noexcept -> const std::string & { return Task::s_keyApiVersion; }, Kind::String, allKinds},
    {[]() noexcept -> const std::string & { return Task::s_keyHasError; }, Kind::Boolean, 0},
    {[]() noexcept -> const std::string & { return Task::s_keyErrorText; }, Kind::String, 0},
    {[]() noexcept -> const std::string & { return Task::s_queryResultNeeded; }, Kind::Boolean, 0},
    {[]() noexcept -> const std::string & { return Task::s_keySupportedPeerVersions; }, Kind::String,
     KindBit(TaskDetails::Hello)},
    {[]() noexcept -> const std::string & { return Task::s_keySupportedRouterVersions; }, Kind::String, 0},
    {[]() noexcept -> const std::string & { return Task::s_keyRequestMembers; }, Kind::Array, 0},
    {[]() noexcept -> const std::string & { return Task::s_keyTargetFunction; }, Kind::Object, 0},
};
static_assert(std::size(taskFields) == fieldCount, "a row for each Field, in its order");

// The call's keys; the two lists hold objects of one key each, the list's own key, with a string.
inline constexpr FieldSpec callFields[] = {
    {[]() noexcept -> const std::string & { return Task::s_keyTargetFunctionName; }, Kind::String, 0},
    {[]() noexcept -> const std::string & { return Task::s_keyParamTypes; }, Kind::Array, 0},
    {[]() noexcept -> const std::string & { return Task::s_keyParamValues; }, Kind::Array, 0},
};
static_assert(std::size(callFields) == callKeyCount, "a row for each CallKey, in its order");

// The key of each entry of the member list, and the kind of its value.
inline constexpr FieldSpec memberEntry = {[]() noexcept -> const std::string & { return Task::s_keyMember; },
                                          Kind::String, 0};

// The task's keys by field number, found once: for the loops that compare a key with each in turn,
// where a call through each row's function costs a dozen instructions a key.
inline const std::array<const std::string *, fieldCount> & TaskKeys() noexcept
{
    static const std::array<const std::string *, fieldCount> keys = [] {
        std::array<const std::string *, fieldCount> found{};
        for (std::size_t field = 0; field < fieldCount; ++field)
            found[field] = &taskFields[field].key();
        return found;
    }();
    return keys;
}

inline const std::string & KeyOf(Field field) noexcept { return *TaskKeys()[field]; }
inline const std::string & KeyOf(CallKey key) noexcept { return callFields[key].key(); }
constexpr Kind KindOf(Field field) noexcept { return taskFields[field].kind; }
constexpr Kind KindOf(CallKey key) noexcept { return callFields[key].kind; }

// A set of fields: a bit for each, by its number.
using FieldSet = std::uint16_t;
static_assert(fieldCount <= 16, "a FieldSet holds a bit for each field");

// The fields that a task of kind must carry.
constexpr FieldSet RequiredFields(TaskDetails::Type kind) noexcept
{
    FieldSet fields = 0;
    for (std::size_t field = 0; field < fieldCount; ++field)
        if ((taskFields[field].requiredIn & KindBit(kind)) != 0)
            fields = static_cast<FieldSet>(fields | 1U << field);
    return fields;
}

// RequiredFields of each known kind, by its number: for the readers, which look it up for every text.
inline constexpr auto requiredFieldsOf = [] {
    std::array<FieldSet, lastKind + 1> sets{};
    for (int kind = firstKind; kind <= lastKind; ++kind)
        sets[static_cast<std::size_t>(kind)] = RequiredFields(static_cast<TaskDetails::Type>(kind));
    return sets;
}();

// The header: the fields that every task carries. They come first, so that a reader knows by a
// field's number alone whether it is one.
constexpr std::size_t HeaderSize() noexcept
{
    std::size_t size = 0;
    while (size < fieldCount && taskFields[size].requiredIn == allKinds)
        ++size;
    return size;
}
constexpr std::size_t headerFields = HeaderSize();
constexpr FieldSet headerSet = static_cast<FieldSet>((1U << headerFields) - 1);
static_assert(
    [] {
        for (std::size_t field = headerFields; field < fieldCount; ++field)
            if (taskFields[field].requiredIn == allKinds)
                return false;
        return true;
    }(),
    "the fields that every kind requires come first");

} // namespace Kelstra::Tandrel::Protocol
