/*
 * Converts 64-bit integers, doubles and bools to and from text with the locale-independent
 * charconv functions. Both numeric Parse methods end in ParseNumber, which turns a failed or
 * partial read into std::invalid_argument, and both numeric Format methods end in FormatNumber.
 * The double parser screens its text first, because from_chars takes more spellings than are
 * wanted here.
 */
#include "Peer/ValueText.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace Kelstra::Tandrel::Peer {

namespace {

std::string Quote(const std::string & text)
{
    constexpr std::size_t shown = 64;
    if (text.size() <= shown)
        return "'" + text + "'";
    // A 70-byte text gives its first 64 bytes and then "(70 bytes)", so a huge value cannot swell
    // the message.
    return "'" + text.substr(0, shown) + "...' (" + std::to_string(text.size()) + " bytes)";
}

// from_chars takes a leading '-' but neither '+' nor white space, and says where it stopped.
template <typename Number>
Number ParseNumber(const std::string & text, std::string_view typeName, const char * range)
{
    Number value{};
    const char * end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Tested before the general error below, or 9223372036854775808 would be reported as not an
    // int instead of as too large.
    if (error == std::errc::result_out_of_range)
        throw std::invalid_argument(Quote(text) + " is out of range for " + std::string(typeName) + " (" + range + ")");
    // An empty text sets error. "12x" does not: it converts to 12 and stops at the x, so only the
    // comparison with end refuses it.
    if (error != std::errc() || stop != end)
        throw std::invalid_argument(Quote(text) + " is not " + std::string(typeName == "int" ? "an " : "a ") +
                                    std::string(typeName));
    return value;
}

template <typename Number>
std::string FormatNumber(Number value)
{
    // Large enough for any 64-bit integer and for the shortest form of any double.
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    static_cast<void>(error);
    return std::string(buffer, end);
}

} // namespace

std::int64_t ValueText<std::int64_t>::Parse(const std::string & text)
{
    return ParseNumber<std::int64_t>(text, typeName, "64 bits");
}

std::string ValueText<std::int64_t>::Format(std::int64_t value) { return FormatNumber(value); }

double ValueText<double>::Parse(const std::string & text)
{
    // from_chars would also take "infinity", "NAN" and "nan(...)"; only the texts Format writes are taken.
    if (text == "inf" || text == "-inf" || text == "nan" || text == "-nan")
        return ParseNumber<double>(text, typeName, "");
    // This only keeps out foreign characters. Misplaced ones pass, as in "1-2", and ParseNumber
    // refuses them because the read stops early.
    for (const char c : text)
        if ((c < '0' || c > '9') && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E')
            throw std::invalid_argument(Quote(text) + " is not a double");
    return ParseNumber<double>(text, typeName, "a finite double");
}

std::string ValueText<double>::Format(double value) { return FormatNumber(value); }

bool ValueText<bool>::Parse(const std::string & text)
{
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    throw std::invalid_argument(Quote(text) + " is not a bool (true or false)");
}

std::string ValueText<bool>::Format(bool value) { return value ? "true" : "false"; }

} // namespace Kelstra::Tandrel::Peer
