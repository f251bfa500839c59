#include "TcpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// Waits at most 50 ms for fd to be readable, so that a stop is seen soon.
bool Readable(int fd)
{
    pollfd descriptor{fd, POLLIN, 0};
    return ::poll(&descriptor, 1, 50) > 0;
}

} // namespace

TcpRelay::TcpRelay(int targetPort)
    : m_targetPort(targetPort)
    , m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 4) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    {
        const int error = errno;
        if (m_listener >= 0)
            ::close(m_listener);
        throw std::system_error(error, std::generic_category(), "TcpRelay: listen");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread(&TcpRelay::Run, this);
}

TcpRelay::~TcpRelay()
{
    m_stopping = true;
    m_thread.join();
    ::close(m_listener);
}

std::string TcpRelay::Captured() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_captured;
}

void TcpRelay::Run()
{
    while (!m_stopping)
    {
        if (!Readable(m_listener))
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Loopback(m_targetPort);
        if (target >= 0 && ::connect(target, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            Relay(client, target);
        if (target >= 0)
            ::close(target);
        ::close(client);
    }
}

void TcpRelay::Relay(int client, int target)
{
    pollfd descriptors[] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    char buffer[16384];
    while (!m_stopping)
    {
        if (::poll(descriptors, 2, 50) <= 0)
            continue;
        for (int side = 0; side < 2; ++side)
        {
            if (descriptors[side].revents == 0)
                continue;
            const ssize_t count = ::read(descriptors[side].fd, buffer, sizeof buffer);
            if (count <= 0)
                return;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_captured.append(buffer, static_cast<std::size_t>(count));
            }
            for (ssize_t done = 0; done < count;)
            {
                const ssize_t written = ::write(descriptors[1 - side].fd, buffer + done,
                                                static_cast<std::size_t>(count - done));
                if (written <= 0)
                    return;
                done += written;
            }
        }
    }
}
