/*
 * Escapes a text byte by byte into one line and cuts it once the result is long enough.
 */
#include "Protocol/LogText.h"

#include <algorithm>

namespace Kelstra::Tandrel::Protocol {

std::string LogText(std::string_view text, std::size_t limit)
{
    static const char digits[] = "0123456789abcdef";
    std::string line;
    line.reserve(std::min(text.size(), limit) + 2);
    for (const char character : text)
    {
        // Tested before each byte, so an escape is never split and the kept part may pass limit by
        // up to three bytes; with limit 4, "abcdef" gives "abcd... (6 bytes)".
        if (line.size() >= limit)
            return line + "... (" + std::to_string(text.size()) + " bytes)";
        const auto byte = static_cast<unsigned char>(character);
        if (byte == '\\')
            line += "\\\\";
        else if (byte < 0x20 || byte == 0x7f)
        {
            line += "\\x";
            line += digits[byte >> 4];
            line += digits[byte & 0xf];
        }
        else
            line += character;
    }
    return line;
}

} // namespace Kelstra::Tandrel::Protocol
