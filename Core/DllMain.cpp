// The library's entry point on Windows. CMake compiles it there only; the guard leaves it empty for
// the tools that read every source.
#if defined(_WIN32)
#include <windows.h>

// The library starts no threads and keeps no per-thread state, so it asks not to be called at every
// thread's start and end. The constants are built and destroyed by the runtime's own start-up code
// around this function.
BOOL WINAPI DllMain(HINSTANCE library, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(library);
    return TRUE;
}
#endif
