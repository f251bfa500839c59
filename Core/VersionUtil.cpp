#include "Core/VersionUtil.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace Kelstra::Core::Util {

namespace {

[[noreturn]] void Reject(const std::string & text, const char * reason)
{
    throw std::invalid_argument("VersionFromString: \"" + text + "\": " + reason);
}

std::int32_t ParseComponent(std::string_view component, const std::string & text)
{
    // from_chars takes exactly an optional "-" and digits within range; what it refuses is told apart below.
    std::int32_t parsed = 0;
    const char * const last = component.data() + component.size();
    if (const auto [end, error] = std::from_chars(component.data(), last, parsed); error == std::errc() && end == last)
        return parsed;
    if (component.empty())
        Reject(text, "empty component");
    std::string_view digits = component.front() == '-' ? component.substr(1) : component;
    if (digits.empty())
        Reject(text, "component without digits");
    for (char c : digits)
        if (c < '0' || c > '9')
            Reject(text, "component is not a decimal number");
    Reject(text, "component outside the signed 32-bit range");
}

// A plain loop: the components are a few characters long, too short to gain from memchr.
std::size_t FindChar(std::string_view text, char c) noexcept
{
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == c)
            return i;
    return std::string_view::npos;
}

// The texts that tasks carry, a one-character separator between one to four components of one to
// nine digits, read in one pass. Anything else (a sign, an empty or longer component, a fifth one)
// is left to the general reader, which also says what is wrong.
bool ReadPlainVersion(std::string_view text, char separator, Version & version) noexcept
{
    std::int32_t components[4] = {0, 0, 0, 0};
    std::size_t count = 0;
    std::size_t digits = 0;
    for (char c : text)
    {
        if (c == separator)
        {
            if (digits == 0 || count == 3)
                return false;
            ++count;
            digits = 0;
            continue;
        }
        const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
        if (digit > 9 || ++digits > 9)
            return false;
        components[count] = components[count] * 10 + static_cast<std::int32_t>(digit);
    }
    if (digits == 0)
        return false;
    version = Version{components[0], components[1], components[2], components[3]};
    return true;
}

} // namespace

std::string VersionToString(const Version & version, int count, const std::string & separator)
{
    if (count < 0 || count > 4)
        throw std::invalid_argument("VersionToString: component count " + std::to_string(count) + " is not 0 to 4");
    const std::int32_t components[] = {version.major, version.minor, version.build, version.revision};
    const int written = count == 0 ? 4 : count;
    // Written into a buffer on the stack and copied once, since every task formats versions; only
    // a long separator needs a buffer on the heap.
    constexpr std::size_t componentDigits = 11;
    const std::size_t longest = static_cast<std::size_t>(written) * componentDigits +
        static_cast<std::size_t>(written - 1) * separator.size();
    char local[64];
    std::string heap;
    char * const begin = longest <= sizeof local ? local : (heap.resize(longest), heap.data());
    char * out = begin;
    for (int i = 0; i < written; ++i)
    {
        if (i > 0)
        {
            // One character is stored, not copied: std::copy would call memmove for it.
            if (separator.size() == 1)
                *out++ = separator.front();
            else
                out = std::copy(separator.begin(), separator.end(), out);
        }
        if (components[i] >= 0 && components[i] <= 9)
            *out++ = static_cast<char>('0' + components[i]);
        else
            out = std::to_chars(out, begin + longest, components[i]).ptr;
    }
    return std::string(begin, out);
}

Version VersionFromString(const std::string & text, const std::string & separator)
{
    if (separator.empty())
        throw std::invalid_argument("VersionFromString: empty separator");
    if (Version plain; separator.size() == 1 && ReadPlainVersion(text, separator.front(), plain))
        return plain;
    std::int32_t components[4] = {0, 0, 0, 0};
    if (!text.empty())
    {
        std::string_view rest(text);
        std::size_t count = 0;
        while (true)
        {
            if (count == 4)
                Reject(text, "more than four components");
            const std::size_t end = separator.size() == 1 ? FindChar(rest, separator.front()) : rest.find(separator);
            components[count++] = ParseComponent(rest.substr(0, end), text);
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + separator.size());
        }
    }
    return Version{components[0], components[1], components[2], components[3]};
}

} // namespace Kelstra::Core::Util
