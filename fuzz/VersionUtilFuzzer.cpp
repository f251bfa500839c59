// The foundation's version parser on any text and separator. A version that parses prints, with
// any component count, a text that parses back to the printed components.
//
// Input: one byte n, then a separator of n % 4 bytes ("." when n % 4 is 0), then the text.
#include "FuzzCheck.h"

#include "Core/VersionUtil.h"

#include <optional>

using FuzzSupport::ExpectedError;
using FuzzSupport::Finding;
using FuzzSupport::Printable;
using Kelstra::Core::Version;
using Kelstra::Core::Util::VersionFromString;
using Kelstra::Core::Util::VersionToString;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::size_t separatorLength = std::min<std::size_t>(data[0] % 4, input.size());
    const std::string separator = separatorLength == 0 ? "." : input.substr(0, separatorLength);
    const std::string text = input.substr(separatorLength);

    std::optional<Version> version;
    try
    {
        version = VersionFromString(text, separator);
    }
    catch (...)
    {
        ExpectedError();
        return 0;
    }
    // Components are digits and "-": a separator made of those cannot be told apart from them.
    if (separator.find_first_of("-0123456789") != std::string::npos)
        return 0;
    for (int count = 0; count <= 4; ++count)
    {
        const std::string printed = VersionToString(*version, count, separator);
        Version expected = *version;
        std::int32_t * components[] = {&expected.major, &expected.minor, &expected.build, &expected.revision};
        for (int i = count == 0 ? 4 : count; i < 4; ++i)
            *components[i] = 0;
        try
        {
            if (VersionFromString(printed, separator) != expected)
                Finding(Printable(printed) + " (from " + Printable(text) + ", count " + std::to_string(count) +
                        ") parses to other components");
        }
        catch (...)
        {
            Finding(Printable(printed) + " (from " + Printable(text) + ", separator " + Printable(separator) +
                    ") does not parse: " + ExpectedError());
        }
    }
    return 0;
}
