#pragma once

// Marks the protocol library's API; everything else stays hidden, as in a DLL.
#if defined(_WIN32)
#if defined(TANDREL_PROTOCOL_BUILDING)
#define TANDREL_PROTOCOL_EXPORT __declspec(dllexport)
#else
#define TANDREL_PROTOCOL_EXPORT __declspec(dllimport)
#endif
#else
#define TANDREL_PROTOCOL_EXPORT __attribute__((visibility("default")))
#endif
