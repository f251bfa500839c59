#pragma once

#include "Peer/Export.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Kelstra::Tandrel::Peer {

// The one place where the C++ types of typed calls and handlers meet the parameter texts that a task
// carries. Each specialisation gives the type name that travels beside the value, and strict
// conversions both ways:
//
// | C++ type       | type name  | texts taken                                        | text written          |
// |----------------|------------|----------------------------------------------------|-----------------------|
// | std::int64_t   | "int"      | decimal, an optional leading '-', within 64 bits   | decimal               |
// | double         | "double"   | decimal or exponent form, "inf", "-inf", "nan";    | shortest text that    |
// |                |            | a finite text beyond double's range is refused     | reads back the same   |
// | bool           | "bool"     | "true", "false"                                    | "true", "false"       |
// | std::string    | "string"   | any bytes                                          | the bytes unchanged   |
//
// Nothing else is taken: no '+' sign, no white space, nothing after the number ("12x"), no empty text.
// Parse throws std::invalid_argument whose message quotes the text (cut to 64 bytes) and names the
// type. Stateless: safe from any thread.
template <typename Value>
struct ValueText;

template <>
struct TANDREL_PEER_EXPORT ValueText<std::int64_t>
{
    static constexpr std::string_view typeName = "int";
    static std::int64_t Parse(const std::string & text);
    static std::string Format(std::int64_t value);
};

template <>
struct TANDREL_PEER_EXPORT ValueText<double>
{
    static constexpr std::string_view typeName = "double";
    static double Parse(const std::string & text);
    static std::string Format(double value);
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

} // namespace Kelstra::Tandrel::Peer
