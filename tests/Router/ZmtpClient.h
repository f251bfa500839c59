#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// A hand-written ZMTP 3.0 client (NULL mechanism, DEALER) over a plain TCP socket on 127.0.0.1, for the
// bytes that a ZeroMQ socket will not send: a greeting cut short, a frame header announcing more than
// follows, and a peer that writes without ever reading. After the handshake it reads nothing unless told
// to, so what the router sends it stays in the kernel; a small receive buffer makes that fill up fast.
// Used by one thread.
class ZmtpClient
{
public:
    // Connects; throws std::system_error when it cannot. receiveBuffer sets SO_RCVBUF (0 keeps the
    // kernel's default). Sends wait at most a second, so a router that stops reading cannot hang a test.
    explicit ZmtpClient(int port, int receiveBuffer = 0);
    ~ZmtpClient();

    ZmtpClient(const ZmtpClient &) = delete;
    ZmtpClient & operator=(const ZmtpClient &) = delete;

    // The first bytes of the greeting.
    bool SendGreeting(std::size_t bytes);
    // Sends the greeting, reads the router's and sends the READY command of a DEALER; false when the
    // connection fails or the router's greeting does not come within 10 s.
    bool Handshake();
    // One message of one frame, times over; false once the connection fails or a second passes
    // without progress.
    bool Send(const std::string & frame, int times = 1);
    // A frame header announcing size bytes, without the bytes.
    bool SendFrameHeader(std::uint64_t size);
    bool SendRaw(const std::string & bytes);
    // Reads and discards until the router closes the connection; false when it is still open at timeout.
    bool WaitClosed(std::chrono::milliseconds timeout);

    static const std::size_t greetingSize = 64;

private:
    int m_fd = -1;
};
