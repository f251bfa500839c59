#include "support/TestEndpoints.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <system_error>

namespace {

#if defined(_WIN32)
using Descriptor = SOCKET;
constexpr Descriptor noDescriptor = INVALID_SOCKET;
int LastError() { return ::WSAGetLastError(); }
void Close(Descriptor descriptor) { ::closesocket(descriptor); }
#else
using Descriptor = int;
constexpr Descriptor noDescriptor = -1;
int LastError() { return errno; }
void Close(Descriptor descriptor) { ::close(descriptor); }
#endif

[[noreturn]] void ThrowSystemError(int error, const char * what)
{
    throw std::system_error(error, std::system_category(), what);
}

// A port that the kernel hands out as free; it stays free in practice until the test binds it.
int FreeTcpPort()
{
#if defined(_WIN32)
    // Winsock works only once started; each start is matched by the cleanup at exit.
    static const bool started = [] {
        WSADATA data;
        if (const int error = ::WSAStartup(MAKEWORD(2, 2), &data); error != 0)
            ThrowSystemError(error, "WSAStartup");
        return std::atexit([] { ::WSACleanup(); }) == 0;
    }();
    static_cast<void>(started);
#endif
    const Descriptor descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    if (descriptor == noDescriptor)
        ThrowSystemError(LastError(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    {
        const int error = LastError();
        Close(descriptor);
        ThrowSystemError(error, "bind to a free port");
    }
    Close(descriptor);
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
