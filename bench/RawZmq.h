#pragma once

#include <memory>
#include <string>

// The baselines' side of the transport benchmarks: libzmq's C API, held by unique_ptr.
namespace Kelstra::Tandrel::Bench::RawZmq {

struct ContextCloser
{
    void operator()(void * context) const noexcept;
};
using Context = std::unique_ptr<void, ContextCloser>;

// Closes with linger 0, as CloseSocket does.
struct SocketCloser
{
    void operator()(void * socket) const noexcept;
};
using Socket = std::unique_ptr<void, SocketCloser>;

Context MakeContext();
// A socket bound or connected to endpoint, given the options that CreateSocket sets: the
// identity and the 100 ms receive and send timeouts. Throws std::runtime_error on failure.
Socket MakeSocket(void * context, int type, const std::string & endpoint, bool bind, const std::string & identity);
// One frame received and copied out; empty when nothing came within the timeout.
std::string Receive(void * socket);

} // namespace Kelstra::Tandrel::Bench::RawZmq
