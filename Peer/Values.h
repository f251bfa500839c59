#pragma once

#include "Peer/ValueText.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Kelstra::Tandrel::Peer {

// The parameters of a call or the results of an answer as they travel: per value a type name and a
// text (element i of both vectors belong to value i). Of and Add convert C++ values through
// ValueText: every integer type (not bool, not a character type) goes as "int", float, double and
// long double as "double", bool as "bool", and std::string, std::string_view and C strings as
// "string". Get reads one back as any of ValueText's types, within that type's range. A plain value:
// copy it freely; no thread-safety of its own.
struct Values
{
    std::vector<std::string> types;
    std::vector<std::string> values;

    template <typename... Items>
    static Values Of(const Items &... items)
    {
        Values result;
        (result.Add(items), ...);
        return result;
    }

    // A character type (char, char16_t, ...) or any other type fails to compile with one static_assert.
    template <typename Item>
    void Add(const Item & item)
    {
        if constexpr (std::is_convertible_v<const Item &, std::string_view>)
        {
            types.emplace_back(ValueText<std::string>::typeName);
            values.emplace_back(std::string_view(item));
        }
        else if constexpr (isValueType<Item> || isCharacterType<Item>)
        {
            types.emplace_back(ValueText<Item>::typeName);
            values.push_back(ValueText<Item>::Format(item));
        }
        else
            static_assert(isValueType<Item>,
                          "a value is bool, an integer type of at most 64 bits (not a character "
                          "type), float, double, long double, or a std::string, std::string_view "
                          "or C string");
    }

    std::size_t Size() const noexcept { return values.size(); }

    // Value index as Value (one of ValueText's types: see ValueText.h). Throws std::invalid_argument
    // when there is no such value, it has another type name, or its text does not convert or is out of
    // Value's range.
    template <typename Value>
    Value Get(std::size_t index) const
    {
        if (index >= values.size() || index >= types.size())
            throw std::invalid_argument("no value " + std::to_string(index + 1) + ": there are " +
                                        std::to_string(values.size()));
        if (types[index] != ValueText<Value>::typeName)
            throw std::invalid_argument("value " + std::to_string(index + 1) + " is of type '" + types[index] +
                                        "', expected " + std::string(ValueText<Value>::typeName));
        return ValueText<Value>::Parse(values[index]);
    }
};

} // namespace Kelstra::Tandrel::Peer
