/*
 * Keeps a JSON value in one variant and gives typed access to it. Insert, Push and the creating
 * lookup pass through AsObject or AsArray, which turn an empty value into a container on first
 * use. The conversions answer an empty value with a default or a shared empty container and leave
 * it unchanged. A mismatched kind ends in ThrowKind, while Find, Remove, Reserve and Size report
 * nothing found or do nothing instead.
 */
#include "Core/DataStore.h"

#include "Core/DataError.h"

#include <stdexcept>
#include <utility>

namespace Kelstra::Core {

namespace {

// Const lookups and views hand out references to these, so a result for an absent value needs no
// owner.
const DataStore s_empty;
const DataStore::Array s_emptyArray;
const DataStore::Object s_emptyObject;

// A linear scan in insertion order. The pointer leads into the vector, so adding or removing
// members can invalidate it; its constness follows that of members.
template <class Entries>
auto FindMember(Entries & members, std::string_view key) noexcept -> decltype(&members.front())
{
    for (auto & member : members)
        if (member.key == key)
            return &member;
    return nullptr;
}

} // namespace

DataStore::DataStore(Type type)
{
    switch (type)
    {
    case Type::Null:
        break;
    case Type::Array:
        m_value.emplace<Array>();
        break;
    case Type::Object:
        m_value.emplace<Object>();
        break;
    case Type::Boolean:
        m_value.emplace<bool>(false);
        break;
    case Type::Integer:
        m_value.emplace<long long>(0);
        break;
    case Type::Number:
        // An empty text would not be a JSON number, so this kind starts from a digit.
        m_value.emplace<NumberValue>(NumberValue{"0"});
        break;
    case Type::String:
        m_value.emplace<std::string>();
        break;
    // An int cast to Type can hold a value outside the list, such as 7.
    default:
        throw std::invalid_argument("DataStore: unknown type " + std::to_string(static_cast<int>(type)));
    }
}

DataStore::DataStore(bool value) noexcept
    : m_value(std::in_place_type<bool>, value)
{
}
DataStore::DataStore(int value) noexcept
    : m_value(std::in_place_type<long long>, value)
{
}
DataStore::DataStore(long long value) noexcept
    : m_value(std::in_place_type<long long>, value)
{
}
DataStore::DataStore(const std::string & value)
    : m_value(std::in_place_type<std::string>, value)
{
}
DataStore::DataStore(std::string && value) noexcept
    : m_value(std::in_place_type<std::string>, std::move(value))
{
}
DataStore::DataStore(std::string_view value)
    : m_value(std::in_place_type<std::string>, value)
{
}
DataStore::DataStore(NumberValue && number) noexcept
    : m_value(std::in_place_type<NumberValue>, std::move(number))
{
}

// Without this overload a string literal would select the bool constructor, because pointer to
// bool is a standard conversion and std::string needs a user-defined one.
DataStore::DataStore(const char * value)
{
    if (value == nullptr)
        throw std::invalid_argument("DataStore: null string pointer");
    m_value.emplace<std::string>(value);
}

DataStore::DataStore(const DataStore &) = default;
DataStore & DataStore::operator=(const DataStore &) = default;

DataStore::Type DataStore::GetType() const noexcept
{
    // The alternatives of Storage are declared in the order of Type.
    return static_cast<Type>(m_value.index());
}

// Index 0 is std::monostate. A moved-from value keeps its alternative, so moving out of a string
// does not make it null.
bool DataStore::IsNull() const noexcept { return m_value.index() == 0; }

const char * DataStore::TypeName(Type type) noexcept
{
    switch (type)
    {
    case Type::Null:
        return "null";
    case Type::Array:
        return "array";
    case Type::Object:
        return "object";
    case Type::Boolean:
        return "boolean";
    case Type::Integer:
        return "integer";
    case Type::Number:
        return "number";
    case Type::String:
        return "string";
    }
    return "unknown";
}

void DataStore::ThrowKind(Type expected) const
{
    std::string message = "DataStore: expected ";
    message += TypeName(expected);
    message += ", found ";
    message += TypeName(GetType());
    // The text shows why a number was refused: ToInt on 1.5 reports "expected integer, found
    // number 1.5".
    if (const auto * number = std::get_if<NumberValue>(&m_value))
        message += " " + number->text;
    throw DataError(message);
}

DataStore::Object & DataStore::AsObject()
{
    // Only an empty value changes kind here; a scalar or an array is never overwritten and goes on
    // to ThrowKind.
    if (IsNull())
        m_value.emplace<Object>();
    if (auto * object = std::get_if<Object>(&m_value))
        return *object;
    ThrowKind(Type::Object);
}

DataStore::Array & DataStore::AsArray()
{
    if (IsNull())
        m_value.emplace<Array>();
    if (auto * array = std::get_if<Array>(&m_value))
        return *array;
    ThrowKind(Type::Array);
}

void DataStore::Insert(std::string_view key, DataStore && value)
{
    Object & members = AsObject();
    if (Member * member = FindMember(members, key))
        member->value = std::move(value);
    else
        members.push_back(Member{DataKey(key), std::move(value)});
}

// The returned reference holds only until the array next reallocates, which a later Push may
// cause.
DataStore & DataStore::Push(DataStore && value) { return AsArray().emplace_back(std::move(value)); }

DataStore & DataStore::operator[](std::string_view key)
{
    Object & members = AsObject();
    if (Member * member = FindMember(members, key))
        return member->value;
    // Appending may reallocate the vector, which invalidates references returned by earlier
    // lookups in this object.
    return members.emplace_back(Member{DataKey(key), DataStore()}).value;
}

const DataStore & DataStore::operator[](std::string_view key) const
{
    const DataStore * found = Find(key);
    // Chained lookups therefore work through gaps: on a const value without "a", ["a"]["b"]
    // searches the shared empty value and yields it again.
    return found != nullptr ? *found : s_empty;
}

DataStore * DataStore::Find(std::string_view key) noexcept
{
    auto * members = std::get_if<Object>(&m_value);
    if (members == nullptr)
        return nullptr;
    Member * member = FindMember(*members, key);
    return member != nullptr ? &member->value : nullptr;
}

const DataStore * DataStore::Find(std::string_view key) const noexcept
{
    // The cast only reuses the search: the other overload changes nothing, and the result is const
    // again.
    return const_cast<DataStore *>(this)->Find(key);
}

bool DataStore::Remove(std::string_view key)
{
    auto * members = std::get_if<Object>(&m_value);
    if (members == nullptr)
        return false;
    for (auto it = members->begin(); it != members->end(); ++it)
    {
        if (it->key == key)
        {
            // Later members shift down and keep their order. The loop must end here because erase
            // invalidates the iterator, and one match is enough since Insert and the creating
            // lookup do not add a key twice.
            members->erase(it);
            return true;
        }
    }
    return false;
}

void DataStore::Reserve(std::size_t count)
{
    // An empty value has no container to reserve in, so it must be given its kind first for this
    // to have an effect.
    if (auto * array = std::get_if<Array>(&m_value))
        array->reserve(count);
    else if (auto * object = std::get_if<Object>(&m_value))
        object->reserve(count);
}

bool DataStore::ToBool() const
{
    if (IsNull())
        return false;
    if (const bool * value = std::get_if<bool>(&m_value))
        return *value;
    ThrowKind(Type::Boolean);
}

long long DataStore::ToInt() const
{
    if (IsNull())
        return 0;
    // Nothing is coerced: a Number throws even when its value is whole, as with the text 1e2.
    if (const long long * value = std::get_if<long long>(&m_value))
        return *value;
    ThrowKind(Type::Integer);
}

std::string DataStore::ToString() const { return std::string(StringView()); }

DataStore::Array DataStore::ToArray() const { return Elements(); }

std::string_view DataStore::StringView() const
{
    // This view has a null data(), so callers must go by its size.
    if (IsNull())
        return {};
    if (const std::string * value = std::get_if<std::string>(&m_value))
        return *value;
    ThrowKind(Type::String);
}

const DataStore::Array & DataStore::Elements() const
{
    if (IsNull())
        return s_emptyArray;
    if (const Array * value = std::get_if<Array>(&m_value))
        return *value;
    ThrowKind(Type::Array);
}

const DataStore::Object & DataStore::Members() const
{
    if (IsNull())
        return s_emptyObject;
    if (const Object * value = std::get_if<Object>(&m_value))
        return *value;
    ThrowKind(Type::Object);
}

const std::string & DataStore::NumberText() const
{
    // Unlike the other conversions, this one has no default: an empty value throws, and so does an
    // Integer.
    if (const NumberValue * value = std::get_if<NumberValue>(&m_value))
        return value->text;
    ThrowKind(Type::Number);
}

std::size_t DataStore::Size() const noexcept
{
    if (const Array * array = std::get_if<Array>(&m_value))
        return array->size();
    if (const Object * object = std::get_if<Object>(&m_value))
        return object->size();
    return 0;
}

// Kinds must match, and objects compare member by member in order, so {"a":1,"b":2} differs from
// {"b":2,"a":1}. Numbers compare as text, so 1.0 differs from 1.00.
bool DataStore::operator==(const DataStore & other) const { return m_value == other.m_value; }

bool DataStore::operator!=(const DataStore & other) const { return !(*this == other); }

} // namespace Kelstra::Core
