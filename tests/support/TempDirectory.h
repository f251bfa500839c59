#pragma once

#include <string>

// A fresh directory under the system's temporary directory, removed with everything in it at the end.
class TempDirectory
{
public:
    TempDirectory();
    ~TempDirectory();

    TempDirectory(const TempDirectory &) = delete;
    TempDirectory & operator=(const TempDirectory &) = delete;

    const std::string & Path() const noexcept { return m_path; }
    // An ipc endpoint for a socket file named name in this directory.
    std::string Endpoint(const std::string & name) const;
    std::string File(const std::string & name) const;

private:
    std::string m_path;
};
