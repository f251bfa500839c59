#pragma once

// Marks the library's public API; everything else stays hidden, as in a DLL.
#if defined(_WIN32)
#if defined(TANDREL_BUILDING)
#define TANDREL_EXPORT __declspec(dllexport)
#else
#define TANDREL_EXPORT __declspec(dllimport)
#endif
#else
#define TANDREL_EXPORT __attribute__((visibility("default")))
#endif
