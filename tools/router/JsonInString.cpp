#include "router/JsonInString.h"

#include "Core/DataOutputString.h"
#include "Core/DataStore.h"
#include "Core/JsonSerializer.h"

#include <charconv>

namespace Kelstra::Tandrel::Tools {

namespace {

// What the JSON writer escapes: control bytes, the quote and the backslash. Without branches, so that
// the compiler tests many bytes at once.
bool NeedsEscapes(std::string_view text) noexcept
{
    unsigned needs = 0;
    for (const char byte : text)
    {
        const auto value = static_cast<unsigned char>(byte);
        needs |= static_cast<unsigned>(value < 0x20) | static_cast<unsigned>(value == '"') |
            static_cast<unsigned>(value == '\\');
    }
    return needs != 0;
}

} // namespace

void JsonInString::String(std::string_view text)
{
    m_out += "\\\"";
    if (!NeedsEscapes(text))
        m_out += text;
    else
    {
        // Rare (names are the peers' own choice): the writer's own escapes, so the bytes are its.
        std::string once;
        JsonInString(once).Escaped(text);
        Escaped(once);
    }
    m_out += "\\\"";
}

void JsonInString::Integer(long long value)
{
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    m_out.append(digits, written.ptr);
}

void JsonInString::Escaped(std::string_view text)
{
    std::string quoted;
    Core::JsonSerializer::Serialize(Core::DataStore(text), Core::DataOutputString::Create(&quoted));
    m_out.append(quoted, 1, quoted.size() - 2);
}

} // namespace Kelstra::Tandrel::Tools
