/*
 * Asks the system for the running program's name: on Windows the module's path, cut down and
 * converted to UTF-8, elsewhere the C library's program_invocation_short_name.
 */
#include "Peer/detail/ProgramName.h"

#if defined(_WIN32)

#include <windows.h>

#include <vector>

namespace Kelstra::Tandrel::Peer {

std::string ProgramName()
{
    // A path longer than MAX_PATH is cut to the buffer's size: tried again with more room.
    std::vector<wchar_t> path(MAX_PATH);
    DWORD size = 0;
    // Doubling from 260 ends at 33280, the first size not below 32768.
    while ((size = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size() &&
           path.size() < 32768)
        path.resize(path.size() * 2);
    if (size == 0 || size == path.size())
        return {};
    std::wstring name(path.data(), size);
    // Without a separator, npos + 1 wraps to 0 and nothing is erased.
    name.erase(0, name.find_last_of(L"\\/") + 1);
    // Case is ignored: "Tool.EXE" becomes "Tool"; a bare ".exe" stays.
    if (name.size() > 4 && ::CompareStringOrdinal(name.c_str() + name.size() - 4, 4, L".exe", 4, TRUE) == CSTR_EQUAL)
        name.resize(name.size() - 4);
    // This call only measures; the explicit length keeps a terminating null out of the count.
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0, nullptr,
                                            nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), text.data(), bytes, nullptr,
                              nullptr);
    return text;
}

} // namespace Kelstra::Tandrel::Peer

#else

#include <cerrno>

namespace Kelstra::Tandrel::Peer {

std::string ProgramName() { return program_invocation_short_name; }

} // namespace Kelstra::Tandrel::Peer

#endif
