#pragma once

#include <string>

// A Unix domain socket bound at a path, for tests that need a socket file where a regular file is
// expected; closed when it goes (the file stays, with its folder's other files). Throws
// std::system_error when the socket cannot be made or bound.
class SocketFile
{
public:
    explicit SocketFile(const std::string & path);
    ~SocketFile();

    SocketFile(const SocketFile &) = delete;
    SocketFile & operator=(const SocketFile &) = delete;

private:
    int m_descriptor;
};
