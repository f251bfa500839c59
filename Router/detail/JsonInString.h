#pragma once

#include <string>
#include <string_view>

namespace Kelstra::Tandrel::Routing {

// Writes a JSON value's text as a JSON string holds it: the bytes that writing the value, and then
// writing that text as a string, would give, in one pass and without the text in between. JSON
// escapes byte by byte, so each piece is escaped on its own; a piece that needs no escapes, the common
// case, is copied as it stands. Appends to a text that the caller owns.
class JsonInString
{
public:
    explicit JsonInString(std::string & out) noexcept
        : m_out(out)
    {
    }

    // JSON text as the string holds it already: punctuation and keys, their quotes escaped
    // (R"({\"key\":)" for {"key":).
    void Raw(std::string_view inString) { m_out += inString; }
    // A string value: escaped once as the value's text holds it, and again as the string holds that.
    void String(std::string_view text);
    void Integer(long long value);

private:
    std::string & m_out;
};

} // namespace Kelstra::Tandrel::Routing
