#include "Router/detail/JsonInString.h"

#include "Protocol/detail/PlainTaskText.h"
#include "Protocol/detail/TaskText.h"

#include <charconv>

namespace Kelstra::Tandrel::Routing {

void JsonInString::String(std::string_view text)
{
    m_out += "\\\"";
    // What the JSON writer escapes are the bytes where a plain string stops: control bytes, the quote
    // and the backslash.
    const char * end = text.data() + text.size();
    if (Protocol::PlainTaskText::FirstStopInWords(text.data(), end) == end)
        m_out += text;
    else
    {
        // Rare (names are the peers' own choice): the writer's own escapes, so the bytes are its.
        std::string once;
        Protocol::TaskText::AppendEscaped(text, once);
        Protocol::TaskText::AppendEscaped(once, m_out);
    }
    m_out += "\\\"";
}

void JsonInString::Integer(long long value)
{
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    m_out.append(digits, written.ptr);
}

} // namespace Kelstra::Tandrel::Routing
