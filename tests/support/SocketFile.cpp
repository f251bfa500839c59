/*
 * Makes a Unix stream socket and binds it to a path, which creates the socket file; once the
 * descriptor is open, a failure closes it before throwing, since the destructor does not run for a
 * constructor that threw.
 */
#include "support/SocketFile.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

SocketFile::SocketFile(const std::string & path)
    : m_descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    if (m_descriptor < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
    {
        ::close(m_descriptor);
        throw std::system_error(ENAMETOOLONG, std::generic_category(), "a socket file's path: " + path);
    }
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(m_descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
    {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(m_descriptor);
        throw std::system_error(error, std::generic_category(), "bind " + path);
    }
}

SocketFile::~SocketFile() { ::close(m_descriptor); }
