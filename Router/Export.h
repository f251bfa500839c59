#pragma once

// Marks the router library's public API; everything else stays hidden, as in a DLL.
#if defined(_WIN32)
#if defined(TANDREL_ROUTER_BUILDING)
#define TANDREL_ROUTER_EXPORT __declspec(dllexport)
#else
#define TANDREL_ROUTER_EXPORT __declspec(dllimport)
#endif
#define TANDREL_ROUTER_HIDDEN
#else
#define TANDREL_ROUTER_EXPORT __attribute__((visibility("default")))
// A class nested in an exported one is exported with it unless it says otherwise.
#define TANDREL_ROUTER_HIDDEN __attribute__((visibility("hidden")))
#endif
