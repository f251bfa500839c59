#include "common/LoopbackPort.h"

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
#include <system_error>

namespace Kelstra::Tandrel::Tools {

namespace {

#if defined(_WIN32)
using Descriptor = SOCKET;
constexpr Descriptor noDescriptor = INVALID_SOCKET;
int LastError() { return ::WSAGetLastError(); }
void Close(Descriptor descriptor) { ::closesocket(descriptor); }

// Winsock works only once started; the start lasts as long as the process.
void StartWinsock()
{
    static const int error = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (error != 0)
        throw std::system_error(error, std::system_category(), "FindFreeLoopbackPort: WSAStartup");
}
#else
using Descriptor = int;
constexpr Descriptor noDescriptor = -1;
int LastError() { return errno; }
void Close(Descriptor descriptor) { ::close(descriptor); }
void StartWinsock() {}
#endif

} // namespace

int FindFreeLoopbackPort()
{
    StartWinsock();
    const Descriptor fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == noDescriptor)
        throw std::system_error(LastError(), std::system_category(), "FindFreeLoopbackPort: socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    {
        const int error = LastError();
        Close(fd);
        throw std::system_error(error, std::system_category(), "FindFreeLoopbackPort: bind");
    }
    Close(fd);
    return ntohs(address.sin_port);
}

std::string LoopbackEndpoint(int port) { return "tcp://127.0.0.1:" + std::to_string(port); }

} // namespace Kelstra::Tandrel::Tools
