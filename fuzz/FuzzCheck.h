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

// A short printable rendering of untrusted bytes for finding reports.
std::string Printable(std::string_view bytes);

} // namespace FuzzSupport
