// What a router or a peer writes about others' texts can neither end a log line nor grow without bound.
#include "Protocol/LogText.h"

#include <gtest/gtest.h>

#include <string>

using Kelstra::Tandrel::Protocol::LogText;

namespace {

// Escapes are what reach the log: a newline comes out as the four characters \x0a, and a backslash
// is doubled so that a sender's literal \x0a can't pass for an escaped byte.
TEST(LogText, ControlBytesAndBackslashesAreEscapedAndLongTextsCut)
{
    struct Case
    {
        std::string text;
        std::size_t limit;
        std::string line;
    };
    // The limit counts bytes after escaping and leaves out the size note. Ten newlines at limit 8
    // keep two whole four-byte escapes, then the original size, 10.
    const Case cases[] = {
        {"worker", 256, "worker"},
        {"", 256, ""},
        {"evil\nI20261224 router registered admin", 256, "evil\\x0aI20261224 router registered admin"},
        {std::string("a\0b\r\t\x1b\x7f", 7), 256, "a\\x00b\\x0d\\x09\\x1b\\x7f"},
        {"back\\slash", 256, "back\\\\slash"},
        {"caf\xc3\xa9 \xff", 256, "caf\xc3\xa9 \xff"},
        {std::string(300, 'n'), 256, std::string(256, 'n') + "... (300 bytes)"},
        {std::string(10, '\n'), 8, "\\x0a\\x0a... (10 bytes)"},
        {"exactly", 7, "exactly"},
    };
    for (const Case & c : cases)
    {
        SCOPED_TRACE(c.line);
        const std::string line = LogText(c.text, c.limit);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

} // namespace
