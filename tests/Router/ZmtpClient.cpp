#include "ZmtpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {

std::string Greeting()
{
    std::string greeting(ZmtpClient::greetingSize, '\0');
    greeting[0] = '\xff';
    greeting[9] = '\x7f';
    greeting[10] = 3; // version 3.0
    greeting.replace(12, 4, "NULL");
    return greeting;
}

std::string BigEndian(std::uint64_t value, int bytes)
{
    std::string text(bytes, '\0');
    for (int index = bytes - 1; index >= 0; --index, value >>= 8)
        text[index] = static_cast<char>(value & 0xff);
    return text;
}

std::string Header(char flags, std::uint64_t size)
{
    const char longSize = 0x02;
    if (size <= 0xff)
        return std::string(1, flags) + static_cast<char>(size);
    return std::string(1, static_cast<char>(flags | longSize)) + BigEndian(size, 8);
}

std::string Ready()
{
    const std::string name = "Socket-Type";
    const std::string value = "DEALER";
    const std::string body = std::string(1, '\x05') + "READY" + static_cast<char>(name.size()) + name +
        BigEndian(value.size(), 4) + value;
    const char command = 0x04;
    return Header(command, body.size()) + body;
}

} // namespace

ZmtpClient::ZmtpClient(int port, int receiveBuffer)
    : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
{
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "ZmtpClient: socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // The receive buffer is set before connecting, so that the window offered matches it; the send
    // timeout after, since it would bound the connect too.
    const timeval sendTimeout{1, 0};
    if ((receiveBuffer > 0 && ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer)) != 0) ||
        ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 ||
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout)) != 0)
    {
        const int error = errno;
        ::close(m_fd);
        throw std::system_error(error, std::generic_category(), "ZmtpClient: connect");
    }
}

ZmtpClient::~ZmtpClient() { ::close(m_fd); }

bool ZmtpClient::SendRaw(const std::string & bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        const ssize_t count = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

bool ZmtpClient::SendGreeting(std::size_t bytes) { return SendRaw(Greeting().substr(0, bytes)); }

bool ZmtpClient::Handshake()
{
    // libzmq takes the READY command only after it has sent its whole greeting.
    if (!SendRaw(Greeting()))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t received = 0;
    char greeting[greetingSize];
    while (received < greetingSize)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        pollfd watched{m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) < 0)
            return false;
        const ssize_t count = ::recv(m_fd, greeting + received, greetingSize - received, MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        received += static_cast<std::size_t>(std::max<ssize_t>(count, 0));
    }
    return SendRaw(Ready());
}

bool ZmtpClient::Send(const std::string & frame, int times)
{
    const std::string message = Header(0, frame.size()) + frame;
    std::string bytes;
    bytes.reserve(message.size() * static_cast<std::size_t>(times));
    for (int count = 0; count < times; ++count)
        bytes += message;
    return SendRaw(bytes);
}

bool ZmtpClient::SendFrameHeader(std::uint64_t size) { return SendRaw(Header(0, size)); }

bool ZmtpClient::WaitClosed(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (true)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watched{m_fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        const ssize_t count = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
}
