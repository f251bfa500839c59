/*
 * Lets one thread wake another that is blocked in a poll, through a descriptor that turns
 * readable. The constructor makes the descriptor or throws, Give makes it readable and Take drains
 * it, so several Gives before one Take count as a single wake-up. Winsock and eventfd each get
 * their own half, with the same behaviour towards the caller.
 */
#include "Protocol/detail/WakeUp.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(_WIN32)

namespace Kelstra::Tandrel::Protocol {

namespace {

[[noreturn]] void Fail(const char * doing)
{
    throw std::runtime_error(std::string("cannot make a wake-up descriptor: ") + doing + " failed with error " +
                             std::to_string(::WSAGetLastError()));
}

} // namespace

// A UDP socket on the loopback address, connected to itself: a datagram makes it readable until it is
// read. Non-blocking, so that a full buffer (readable already) drops a Give instead of waiting.
WakeUp::WakeUp()
{
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
        throw std::runtime_error("cannot make a wake-up descriptor: WSAStartup failed");
    m_descriptor = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    try
    {
        if (m_descriptor == INVALID_SOCKET)
            Fail("socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        u_long nonBlocking = 1;
        if (::bind(m_descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            Fail("bind");
        // bind was given port 0, so the system picked a free one; address must take it in before
        // connect can aim the socket at itself.
        if (::getsockname(m_descriptor, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            Fail("getsockname");
        if (::connect(m_descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            Fail("connect");
        if (::ioctlsocket(m_descriptor, FIONBIO, &nonBlocking) != 0)
            Fail("ioctlsocket");
    }
    catch (...)
    {
        // A constructor that throws gets no destructor call, so the socket and the WSAStartup are
        // undone here. Fail has already put the error number in its text, before these calls can
        // change it.
        if (m_descriptor != INVALID_SOCKET)
            ::closesocket(m_descriptor);
        ::WSACleanup();
        throw;
    }
}

WakeUp::~WakeUp()
{
    ::closesocket(m_descriptor);
    ::WSACleanup();
}

void WakeUp::Give() const noexcept
{
    const char byte = 1;
    static_cast<void>(::send(m_descriptor, &byte, 1, 0));
}

void WakeUp::Take() const noexcept
{
    char bytes[64];
    while (::recv(m_descriptor, bytes, sizeof bytes, 0) > 0)
    {
    }
}

} // namespace Kelstra::Tandrel::Protocol

#else

#include <sys/eventfd.h>
#include <unistd.h>

namespace Kelstra::Tandrel::Protocol {

WakeUp::WakeUp()
    : m_descriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_descriptor < 0)
        throw std::runtime_error(std::string("cannot make a wake-up descriptor: ") + std::strerror(errno));
}

WakeUp::~WakeUp() { ::close(m_descriptor); }

void WakeUp::Give() const noexcept
{
    const std::uint64_t one = 1;
    static_cast<void>(::write(m_descriptor, &one, sizeof one));
}

void WakeUp::Take() const noexcept
{
    std::uint64_t wakes = 0;
    // One read returns the whole count and resets it to zero: after three Gives wakes is 3 and the
    // descriptor is no longer readable. With no Give pending it fails at once instead of waiting.
    static_cast<void>(::read(m_descriptor, &wakes, sizeof wakes));
}

} // namespace Kelstra::Tandrel::Protocol

#endif
