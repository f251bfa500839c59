/*
 * Creates a uniquely named directory, builds paths and ipc endpoints inside it, and deletes the
 * tree on destruction.
 */
#include "support/TempDirectory.h"

#include <cstdlib>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

TempDirectory::TempDirectory()
{
    // ipc endpoints are limited to about 100 characters, so the short /tmp is used directly.
    std::string pattern = "/tmp/tandrel-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp writes the final name over the X's, so it needs a writable buffer that ends in NUL.
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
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
