#pragma once

#include "Peer/ValueText.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Kelstra::Tandrel::Peer {

// The parameters of a call or the results of an answer as they travel: per value a type name and a
// text (element i of both vectors belong to value i). Of and Add convert C++ values through
// ValueText: integers (not bool) go as "int" and must fit 64 signed bits, floating-point values as
// "double", bool as "bool", and std::string, std::string_view and C strings as "string". Get reads
// one back. A plain value: copy it freely; no thread-safety of its own.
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

    template <typename Item>
    void Add(const Item & item)
    {
        using Wire = decltype(ToWire(item));
        types.emplace_back(ValueText<Wire>::typeName);
        values.push_back(ValueText<Wire>::Format(ToWire(item)));
    }

    std::size_t Size() const noexcept { return values.size(); }

    // Value index as Value (one of std::int64_t, double, bool, std::string). Throws
    // std::invalid_argument when there is no such value, it has another type name, or its text does
    // not convert.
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

private:
    template <typename Item>
    static auto ToWire(const Item & item)
    {
        if constexpr (std::is_same_v<Item, bool>)
            return item;
        else if constexpr (std::is_integral_v<Item>)
        {
            static_assert(std::is_signed_v<Item> || sizeof(Item) < sizeof(std::int64_t),
                          "an unsigned 64-bit integer does not always fit an \"int\"; convert it first");
            return static_cast<std::int64_t>(item);
        }
        else if constexpr (std::is_floating_point_v<Item>)
            return static_cast<double>(item);
        else
        {
            static_assert(std::is_convertible_v<const Item &, std::string_view>,
                          "a value must be an integer, a floating-point number, a bool or a string");
            return std::string(std::string_view(item));
        }
    }
};

} // namespace Kelstra::Tandrel::Peer
