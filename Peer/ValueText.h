#pragma once

#include "Peer/Export.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace Kelstra::Tandrel::Peer {

// The character types: a char is a character, not a number, so ValueText refuses them at compile time
// (a character travels as a std::string; a small number is a std::int8_t or a std::uint8_t, which are
// signed char and unsigned char).
template <typename Value>
inline constexpr bool isCharacterType = std::is_same_v<Value, char> || std::is_same_v<Value, wchar_t> ||
#if defined(__cpp_char8_t)
    std::is_same_v<Value, char8_t> ||
#endif
    std::is_same_v<Value, char16_t> || std::is_same_v<Value, char32_t>;

// The integer types of typed values: those of at most 64 bits, but bool and the character types.
template <typename Value, bool = std::is_integral_v<Value>>
inline constexpr bool isIntegerType = false;
template <typename Value>
inline constexpr bool isIntegerType<Value, true> = !std::is_same_v<Value, bool> && !isCharacterType<Value> &&
    sizeof(Value) <= sizeof(std::int64_t);

// The C++ types ValueText converts: bool, std::string, the integer types above, float, double and
// long double (unqualified).
template <typename Value>
inline constexpr bool isValueType = std::is_same_v<Value, bool> || std::is_same_v<Value, std::string> ||
    std::is_floating_point_v<Value> || isIntegerType<Value>;

// The one place where the C++ types of typed calls and handlers meet the parameter texts that a task
// carries. Each type has a type name that travels beside the value, and strict conversions both ways:
//
// | C++ type          | type name | texts taken                                      | text written          |
// |-------------------|-----------|--------------------------------------------------|-----------------------|
// | every integer     | "int"     | decimal, an optional leading '-', within the     | decimal               |
// | type (below)      |           | C++ type's range ("-0" is 0, also when unsigned) |                       |
// | float, double,    | "double"  | decimal or exponent form, "inf", "-inf", "nan",  | shortest text that    |
// | long double       |           | "-nan"; rounded to the nearest value of the C++  | reads back as the     |
// |                   |           | type; a finite text beyond its range is refused, | same value of the     |
// |                   |           | one too small for it is ±0                       | C++ type              |
// | bool              | "bool"    | "true", "false"                                  | "true", "false"       |
// | std::string       | "string"  | any bytes                                        | the bytes unchanged   |
//
// The integer types are signed char, short, int, long, long long and their unsigned forms, and so
// std::int8_t to std::uint64_t: the receiving side's type decides the range (std::uint64_t takes 0 to
// 2^64-1, std::uint8_t 0 to 255). The character types (char, wchar_t, char8_t, char16_t, char32_t)
// and every other type are refused at compile time by one static_assert.
//
// Nothing else is taken: no '+' sign, no white space, nothing after the number ("12x"), no empty text.
// Parse throws std::invalid_argument whose message quotes the text (cut to 64 bytes) and names the
// type: "'12x' is not an int", "'300' is out of range for an 8-bit unsigned integer (0 to 255)",
// "'1e39' is out of range for a float (-3.4028235e+38 to 3.4028235e+38)". Stateless: safe from any
// thread.
//
// std::int64_t, std::uint64_t, the three floating types, bool and std::string have specialisations of
// their own, compiled in the library; the other integer types go through std::int64_t or std::uint64_t
// (ParseWithin) in this header.
template <typename Value>
struct ValueText
{
    static constexpr std::string_view typeName = "int";
    static Value Parse(const std::string & text);
    static std::string Format(Value value);
};

// Compiles only for one of ValueText's types, and says why otherwise, once per type: what converts a
// value calls it, so that a type that is none gets this one error (in a function, not in a class,
// where clang would add an error for each use of the class).
template <typename Value>
constexpr bool AssertValueType()
{
    static_assert(!isCharacterType<Value>,
                  "a char, wchar_t, char8_t, char16_t or char32_t is a character, not a number: pass a character as "
                  "a std::string, a small number as std::int8_t or std::uint8_t");
    static_assert(isCharacterType<Value> || isValueType<Value>,
                  "a typed value is bool, std::string, an integer type of at most 64 bits (not a character type), "
                  "float, double or long double");
    return isValueType<Value>;
}

template <>
struct TANDREL_PEER_EXPORT ValueText<std::int64_t>
{
    static constexpr std::string_view typeName = "int";
    static std::int64_t Parse(const std::string & text);
    static std::string Format(std::int64_t value);
    // Parse for a signed integer of bits bits (1 to 64): a text beyond its range is refused naming it
    // ("'-129' is out of range for an 8-bit integer (-128 to 127)").
    static std::int64_t ParseWithin(const std::string & text, int bits);
};

template <>
struct TANDREL_PEER_EXPORT ValueText<std::uint64_t>
{
    static constexpr std::string_view typeName = "int";
    static std::uint64_t Parse(const std::string & text);
    static std::string Format(std::uint64_t value);
    // Parse for an unsigned integer of bits bits (1 to 64); a negative text is beyond every range.
    static std::uint64_t ParseWithin(const std::string & text, int bits);
};

template <>
struct TANDREL_PEER_EXPORT ValueText<double>
{
    static constexpr std::string_view typeName = "double";
    static double Parse(const std::string & text);
    static std::string Format(double value);
};

template <>
struct TANDREL_PEER_EXPORT ValueText<float>
{
    static constexpr std::string_view typeName = "double";
    static float Parse(const std::string & text);
    static std::string Format(float value);
};

template <>
struct TANDREL_PEER_EXPORT ValueText<long double>
{
    static constexpr std::string_view typeName = "double";
    static long double Parse(const std::string & text);
    static std::string Format(long double value);
};

template <>
struct TANDREL_PEER_EXPORT ValueText<bool>
{
    static constexpr std::string_view typeName = "bool";
    static bool Parse(const std::string & text);
    static std::string Format(bool value);
};

template <>
struct TANDREL_PEER_EXPORT ValueText<std::string>
{
    static constexpr std::string_view typeName = "string";
    static std::string Parse(const std::string & text) { return text; }
    // By value: a result handed over as a temporary is moved, not copied.
    static std::string Format(std::string value) { return value; }
};

// The other integer types. For a type that is none, AssertValueType fails and the rest is left out.
template <typename Value>
Value ValueText<Value>::Parse(const std::string & text)
{
    static_cast<void>(AssertValueType<Value>());
    if constexpr (isIntegerType<Value> && std::is_signed_v<Value>)
        return static_cast<Value>(ValueText<std::int64_t>::ParseWithin(text, std::numeric_limits<Value>::digits + 1));
    else if constexpr (isIntegerType<Value>)
        return static_cast<Value>(ValueText<std::uint64_t>::ParseWithin(text, std::numeric_limits<Value>::digits));
    else
        throw std::logic_error(text);
}

template <typename Value>
std::string ValueText<Value>::Format(Value value)
{
    static_cast<void>(AssertValueType<Value>());
    if constexpr (isIntegerType<Value> && std::is_signed_v<Value>)
        return ValueText<std::int64_t>::Format(value);
    else if constexpr (isIntegerType<Value>)
        return ValueText<std::uint64_t>::Format(value);
    else
        return std::string();
}

} // namespace Kelstra::Tandrel::Peer
