#include "support/TempDirectory.h"

#include <cstdlib>
#if defined(_WIN32)
#include <io.h>
#endif

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

TempDirectory::TempDirectory()
{
#if defined(_WIN32)
    // No mkdtemp: a fresh name, then a directory that must not exist yet.
    std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::_mktemp_s(buffer.data(), buffer.size()) != 0 || !std::filesystem::create_directory(buffer.data()))
        throw std::runtime_error("no fresh temporary directory from " + pattern);
#else
    // ipc endpoints are limited to about 100 characters, so the short /tmp is used directly.
    std::string pattern = "/tmp/tandrel-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
#endif
    m_path = buffer.data();
}

TempDirectory::~TempDirectory()
{
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDirectory::Endpoint(const std::string & name) const { return "ipc://" + File(name); }

std::string TempDirectory::File(const std::string & name) const { return m_path + "/" + name; }
