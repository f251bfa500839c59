#pragma once

// What the system's poll takes: a file descriptor and poll on POSIX, a SOCKET and WSAPoll on Windows
// (where a ZeroMQ socket's ZMQ_FD is a SOCKET, which does not fit an int).
#if defined(_WIN32)
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <zmq.h>
#include <zmqpp/zmqpp.hpp>

namespace Kelstra::Tandrel::Protocol {

#if defined(_WIN32)
using Descriptor = SOCKET;
constexpr Descriptor noDescriptor = INVALID_SOCKET;
#else
using Descriptor = int;
constexpr Descriptor noDescriptor = -1;
#endif

// The descriptor that signals a change in the socket's ZMQ_EVENTS (ZMQ_FD).
inline Descriptor SocketDescriptor(zmqpp::socket & socket)
{
#if defined(_WIN32)
    Descriptor descriptor = noDescriptor;
    size_t size = sizeof descriptor;
    if (zmq_getsockopt(static_cast<void *>(socket), ZMQ_FD, &descriptor, &size) != 0)
        throw zmqpp::zmq_internal_exception();
    return descriptor;
#else
    Descriptor descriptor = noDescriptor;
    socket.get(zmqpp::socket_option::file_descriptor, descriptor);
    return descriptor;
#endif
}

// Waits until one of descriptors is ready or timeoutMs passed (-1: no limit); as poll returns.
inline int PollDescriptors(pollfd * descriptors, unsigned count, int timeoutMs)
{
#if defined(_WIN32)
    return ::WSAPoll(descriptors, count, timeoutMs);
#else
    return ::poll(descriptors, count, timeoutMs);
#endif
}

} // namespace Kelstra::Tandrel::Protocol
