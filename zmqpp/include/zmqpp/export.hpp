#pragma once

// The binding is header-only and compiled into every module that uses it. Its classes keep default
// visibility so that their type information is one across shared-library boundaries: an exception
// thrown inside a library built with hidden visibility is still caught by its type in the program.
// On Windows, GCC's runtime matches type information by name, across DLLs too.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define ZMQPP_EXPORT __attribute__((visibility("default")))
#else
#define ZMQPP_EXPORT
#endif
