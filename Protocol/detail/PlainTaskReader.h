#pragma once

#include "Protocol/Export.h"
#include "Protocol/detail/ScannedTask.h"

#include <string_view>

namespace Kelstra::Tandrel::Protocol {

// Reads a task text written as senders write it, in one pass over its bytes that checks the JSON
// grammar and fills what the checks look at as it goes: a JSON object whose strings have no escapes,
// whose numbers are integers of at most 18 digits other than -0, nested no deeper than the core's
// limit, with each of the task's and the call's keys at most once, whose call's lists hold objects
// only, and whose entries in those lists and in the member list hold a string or null, if anything,
// under their key. It gives up on anything else, malformed text included, and the parser then reads
// the text; so it need only be right about what it takes, and it takes only what the parser takes and
// reads it as the parser does.
//
// It reads a copy of the text followed by zero bytes, kept on the calling thread for texts up to
// 256 KiB, so that no token needs a test for the text's end. It also keeps the last
// few texts that it took there, up to 16 KiB each, as shapes: a text that is one of them but for the
// bytes inside its string values, as senders write task after task, is read by comparing the bytes
// around those strings and scanning the strings alone; after a run of texts without a kept shape,
// shapes rest for a while. Any thread may call it.
class TANDREL_PROTOCOL_EXPORT PlainTaskReader
{
public:
    // How strings are scanned and keys compared: 16 bytes at a time with SSE2 where the processor has
    // it (every x86-64 does), or 8 at a time in a 64-bit word, which any processor can. Both read
    // alike; the tests and the fuzzer hold each of them to the parser.
    enum class Bytes
    {
        Fastest,
        Words,
    };

    // What the reader found in text, or nullptr where it gives up: the calling thread's, valid until
    // its next read, with views into text. Throws std::bad_alloc when the copy cannot grow.
    static const ScannedTask * Read(std::string_view text, Bytes bytes = Bytes::Fastest);

    // Forgets the shapes kept on the calling thread, and any run of texts without one: for the tests
    // and the fuzzer, which need shapes from a known start.
    static void Forget() noexcept;
};

} // namespace Kelstra::Tandrel::Protocol
