#include "Peer/ValueText.h"

#include <charconv>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <type_traits>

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

// from_chars takes a leading '-' but neither '+' nor white space, and says where it stopped: a text
// it did not read to its end is no number (std::errc::invalid_argument), one it read whole may be out
// of range.
template <typename Number>
std::errc Read(const std::string & text, Number & value)
{
    const char * end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return stop == end ? error : std::errc::invalid_argument;
}

[[noreturn]] void ThrowNotA(const std::string & text, std::string_view typeName)
{
    throw std::invalid_argument(Quote(text) + " is not " + (typeName == "int" ? "an " : "a ") + std::string(typeName));
}

template <typename Number>
std::string FormatNumber(Number value)
{
    // Large enough for any 64-bit integer and for the shortest form of any long double (29 bytes:
    // "-1.189731495357231765e+4932").
    char buffer[48];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    static_cast<void>(error);
    return std::string(buffer, end);
}

void CheckBits(int bits)
{
    if (bits < 1 || bits > 64)
        throw std::logic_error("ValueText::ParseWithin: " + std::to_string(bits) + " bits, not 1 to 64");
}

// "an 8-bit unsigned integer (0 to 255)", "a 32-bit integer (-2147483648 to 2147483647)".
[[noreturn]] void ThrowOutOfRange(const std::string & text, int bits, bool isSigned, const std::string & range)
{
    const bool vowel = bits == 8 || bits == 11 || bits == 18; // said "an eight-bit", "an eleven-bit"
    throw std::invalid_argument(Quote(text) + " is out of range for " + (vowel ? "an " : "a ") + std::to_string(bits) +
                                "-bit " + (isSigned ? "" : "unsigned ") + "integer (" + range + ")");
}

// For a text that from_chars read whole as a floating-point number but found out of range: whether it
// is so small that it rounds to zero, rather than too large. Such a text is
// [-]digits[.digits][(e|E)[+|-]digits] whose digits are not all zeros, and it is far from 1 either way
// (beyond 1e38 or below 1e-38 at least), so the power of ten of its first significant digit tells.
bool RoundsToZero(const std::string & text)
{
    std::size_t at = text.empty() || text[0] != '-' ? 0 : 1;
    // The value is at least 10^(power-1) and less than 10^power, before the exponent.
    long long power = 0;
    bool significant = false;
    bool fraction = false;
    for (; at < text.size() && text[at] != 'e' && text[at] != 'E'; ++at)
    {
        if (text[at] == '.')
            fraction = true;
        else if (!significant && text[at] == '0')
            power -= fraction ? 1 : 0;
        else
        {
            significant = true;
            power += fraction ? 0 : 1;
        }
    }
    long long exponent = 0;
    bool negative = false;
    if (at < text.size())
    {
        ++at;
        negative = at < text.size() && text[at] == '-';
        if (at < text.size() && (text[at] == '-' || text[at] == '+'))
            ++at;
        // Far beyond any floating type's range, and far beyond any text's count of digits.
        for (; at < text.size() && exponent < 1'000'000'000'000; ++at)
            exponent = exponent * 10 + (text[at] - '0');
    }
    return power + (negative ? -exponent : exponent) <= 0;
}

// The largest magnitude from_chars reads into a Floating, which a refusal names: MinGW's libstdc++
// reads a long double through a double, so there it takes double's range only.
template <typename Floating>
Floating LargestReadable()
{
#if defined(__MINGW32__)
    if constexpr (std::is_same_v<Floating, long double>)
        return std::numeric_limits<double>::max();
#endif
    return std::numeric_limits<Floating>::max();
}

template <typename Floating>
Floating ParseFloating(const std::string & text, const char * article)
{
    // from_chars would also take "infinity", "NAN" and "nan(...)"; only the texts Format writes are taken.
    if (text != "inf" && text != "-inf" && text != "nan" && text != "-nan")
        for (const char c : text)
            if ((c < '0' || c > '9') && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E')
                ThrowNotA(text, "double");
    Floating value{};
    const std::errc error = Read(text, value);
    if (error == std::errc())
        return value;
    if (error == std::errc::result_out_of_range)
    {
        if (RoundsToZero(text))
            return text[0] == '-' ? -Floating(0) : Floating(0);
        const std::string max = FormatNumber(LargestReadable<Floating>());
        throw std::invalid_argument(Quote(text) + " is out of range for " + article + " (-" + max + " to " + max + ")");
    }
    ThrowNotA(text, "double");
}

} // namespace

std::int64_t ValueText<std::int64_t>::Parse(const std::string & text)
{
    // The hot path: from_chars inlined here alone, as before ParseWithin came.
    std::int64_t value = 0;
    const char * end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error == std::errc() && stop == end)
        return value;
    if (stop != end || error == std::errc::invalid_argument)
        ThrowNotA(text, typeName);
    throw std::invalid_argument(Quote(text) + " is out of range for int (64 bits)");
}

std::string ValueText<std::int64_t>::Format(std::int64_t value) { return FormatNumber(value); }

std::int64_t ValueText<std::int64_t>::ParseWithin(const std::string & text, int bits)
{
    CheckBits(bits);
    std::int64_t value = 0;
    const std::errc error = Read(text, value);
    if (error == std::errc::invalid_argument)
        ThrowNotA(text, typeName);
    const std::int64_t max = static_cast<std::int64_t>((std::uint64_t{1} << (bits - 1)) - 1);
    const std::int64_t min = -max - 1;
    if (error != std::errc() || value < min || value > max)
        ThrowOutOfRange(text, bits, true, std::to_string(min) + " to " + std::to_string(max));
    return value;
}

std::uint64_t ValueText<std::uint64_t>::Parse(const std::string & text) { return ParseWithin(text, 64); }

std::string ValueText<std::uint64_t>::Format(std::uint64_t value) { return FormatNumber(value); }

std::uint64_t ValueText<std::uint64_t>::ParseWithin(const std::string & text, int bits)
{
    CheckBits(bits);
    const std::uint64_t max = bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
    std::uint64_t value = 0;
    std::errc error{};
    // from_chars takes no '-' for an unsigned type: a negative text is read as a signed one, so that
    // it is refused as out of range when it is a number and as no number when it is not; "-0" is 0.
    if (!text.empty() && text[0] == '-')
    {
        std::int64_t negative = 0;
        error = Read(text, negative);
        if (error == std::errc() && negative != 0)
            error = std::errc::result_out_of_range;
    }
    else
        error = Read(text, value);
    if (error == std::errc::invalid_argument)
        ThrowNotA(text, typeName);
    if (error != std::errc() || value > max)
        ThrowOutOfRange(text, bits, false, "0 to " + std::to_string(max));
    return value;
}

double ValueText<double>::Parse(const std::string & text) { return ParseFloating<double>(text, "a double"); }

std::string ValueText<double>::Format(double value) { return FormatNumber(value); }

float ValueText<float>::Parse(const std::string & text) { return ParseFloating<float>(text, "a float"); }

std::string ValueText<float>::Format(float value) { return FormatNumber(value); }

long double ValueText<long double>::Parse(const std::string & text)
{
    return ParseFloating<long double>(text, "a long double");
}

std::string ValueText<long double>::Format(long double value) { return FormatNumber(value); }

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
