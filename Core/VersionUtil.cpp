#include "Core/VersionUtil.h"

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
    if (component.empty())
        Reject(text, "empty component");
    std::string_view digits = component.front() == '-' ? component.substr(1) : component;
    if (digits.empty())
        Reject(text, "component without digits");
    for (char c : digits)
        if (c < '0' || c > '9')
            Reject(text, "component is not a decimal number");
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(component.data(), component.data() + component.size(), value);
    if (error == std::errc::result_out_of_range)
        Reject(text, "component outside the signed 32-bit range");
    if (error != std::errc() || end != component.data() + component.size())
        Reject(text, "component is not a decimal number");
    return value;
}

} // namespace

std::string VersionToString(const Version & version, int count, const std::string & separator)
{
    if (count < 0 || count > 4)
        throw std::invalid_argument("VersionToString: component count " + std::to_string(count) + " is not 0 to 4");
    const std::int32_t components[] = {version.major, version.minor, version.build, version.revision};
    const int written = count == 0 ? 4 : count;
    std::string text;
    for (int i = 0; i < written; ++i)
    {
        if (i > 0)
            text += separator;
        text += std::to_string(components[i]);
    }
    return text;
}

Version VersionFromString(const std::string & text, const std::string & separator)
{
    if (separator.empty())
        throw std::invalid_argument("VersionFromString: empty separator");
    std::int32_t components[4] = {0, 0, 0, 0};
    if (!text.empty())
    {
        std::string_view rest(text);
        std::size_t count = 0;
        while (true)
        {
            if (count == 4)
                Reject(text, "more than four components");
            const std::size_t end = rest.find(separator);
            components[count++] = ParseComponent(rest.substr(0, end), text);
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + separator.size());
        }
    }
    return Version{components[0], components[1], components[2], components[3]};
}

} // namespace Kelstra::Core::Util
