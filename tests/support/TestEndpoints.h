#pragma once

#include "support/TempDirectory.h"

#include <iosfwd>
#include <string>

enum class Transport
{
    Inproc,
    Ipc,
    Tcp,
};

inline constexpr Transport allTransports[] = {Transport::Inproc, Transport::Ipc, Transport::Tcp};

// The transport of a router that a test runs: ipc where libzmq has it; its Windows build has none.
#if defined(_WIN32)
inline constexpr Transport localTransport = Transport::Tcp;
#else
inline constexpr Transport localTransport = Transport::Ipc;
#endif

std::ostream & operator<<(std::ostream & stream, Transport transport);

// Hands out endpoints that no socket uses yet: inproc names, ipc paths in a temporary directory that
// is removed with this object, and tcp ports on 127.0.0.1 that were free when asked for.
class TestEndpoints
{
public:
    std::string Make(Transport transport);

private:
    TempDirectory m_directory;
    int m_made = 0;
};
