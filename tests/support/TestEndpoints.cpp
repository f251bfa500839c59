/*
 * Makes endpoints for each transport that do not collide. Inproc and ipc names come from a counter
 * in the object, and the ipc paths lie in its own temporary directory. For tcp, a short-lived
 * socket is bound on loopback to learn a free port and closed again before the port is returned.
 */
#include "support/TestEndpoints.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <stdexcept>
#include <system_error>

namespace {

// Reads errno when called, so no other call may come between the failure and this one.
[[noreturn]] void ThrowSystemError(const char * what) { throw std::system_error(errno, std::generic_category(), what); }

// A port that the kernel hands out as free; it stays free in practice until the test binds it.
int FreeTcpPort()
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    if (descriptor < 0)
        ThrowSystemError("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel to choose; getsockname then writes the chosen port into address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    {
        // close may change errno, so the cause is kept across it.
        const int error = errno;
        ::close(descriptor);
        errno = error;
        ThrowSystemError("bind to a free port");
    }
    ::close(descriptor);
    return ntohs(address.sin_port);
}

} // namespace

std::ostream & operator<<(std::ostream & stream, Transport transport)
{
    switch (transport)
    {
    case Transport::Inproc:
        return stream << "inproc";
    case Transport::Ipc:
        return stream << "ipc";
    case Transport::Tcp:
        return stream << "tcp";
    }
    // Reached only for a value outside the enumerators: 7 prints as "transport 7".
    return stream << "transport " << static_cast<int>(transport);
}

std::string TestEndpoints::Make(Transport transport)
{
    const std::string name = "endpoint-" + std::to_string(++m_made);
    switch (transport)
    {
    case Transport::Inproc:
        return "inproc://" + name;
    case Transport::Ipc:
        return m_directory.Endpoint(name);
    case Transport::Tcp:
        return "tcp://127.0.0.1:" + std::to_string(FreeTcpPort());
    }
    throw std::invalid_argument("unknown transport");
}
