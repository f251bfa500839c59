#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The entry point of every fuzz target: libFuzzer calls it, and so does the corpus replay.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size);

namespace FuzzSupport {

// Reports a broken property and aborts, so that libFuzzer keeps the input as a crash and the replay fails.
[[noreturn]] void Finding(const std::string & what);

// Call only inside a catch block. Returns the message of a refusal the library documents for bad
// input (Core::DataError, std::invalid_argument, or Boost's system_error); any other exception is a
// finding.
std::string ExpectedError();

// Call only inside a catch block, for a reader that refuses only with std::invalid_argument (the
// task check's readers): returns its message; any other exception is a finding.
std::string Refusal();

// members after a well-formed task header (kind, sender, target, id, version), as the last members of
// the object, which they may override: fuzzed members then pass the header's checks and reach the
// payloads' far more often.
std::string AfterHeader(std::string_view members, std::string_view sender, std::string_view id);

// A short printable rendering of untrusted bytes for finding reports.
std::string Printable(std::string_view bytes);

} // namespace FuzzSupport
