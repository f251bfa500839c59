/*
 * Wraps libzmq's handles in owners that close them, and turns failed setup calls into exceptions.
 * Receiving does not throw on a libzmq error; it reports one as an empty string.
 */
#include "RawZmq.h"

#include <zmq.h>

#include <stdexcept>

namespace Kelstra::Tandrel::Bench::RawZmq {

namespace {

constexpr int socketTimeoutMs = 100;

[[noreturn]] void Fail(const std::string & what) { throw std::runtime_error(what + ": " + zmq_strerror(zmq_errno())); }

} // namespace

// zmq_ctx_term blocks until the context's sockets are closed, so they must be destroyed before
// their Context.
void ContextCloser::operator()(void * context) const noexcept { zmq_ctx_term(context); }

void SocketCloser::operator()(void * socket) const noexcept
{
    // Unsent messages are discarded, so that ending the context does not wait for a peer to take
    // them.
    const int linger = 0;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(socket);
}

Context MakeContext()
{
    Context context(zmq_ctx_new());
    if (!context)
        Fail("zmq_ctx_new");
    return context;
}

Socket MakeSocket(void * context, int type, const std::string & endpoint, bool bind, const std::string & identity)
{
    Socket socket(zmq_socket(context, type));
    if (!socket)
        Fail("zmq_socket");
    // When this or a later step throws, unwinding closes the socket through its deleter.
    if ((bind ? zmq_bind(socket.get(), endpoint.c_str()) : zmq_connect(socket.get(), endpoint.c_str())) != 0)
        Fail((bind ? "zmq_bind " : "zmq_connect ") + endpoint);
    if (zmq_setsockopt(socket.get(), ZMQ_ROUTING_ID, identity.data(), identity.size()) != 0 ||
        zmq_setsockopt(socket.get(), ZMQ_RCVTIMEO, &socketTimeoutMs, sizeof socketTimeoutMs) != 0 ||
        zmq_setsockopt(socket.get(), ZMQ_SNDTIMEO, &socketTimeoutMs, sizeof socketTimeoutMs) != 0)
        Fail("zmq_setsockopt");
    return socket;
}

std::string Receive(void * socket)
{
    zmq_msg_t message;
    zmq_msg_init(&message);
    std::string text;
    // A timeout leaves text empty, and so does a frame of zero bytes; callers cannot tell them
    // apart.
    if (zmq_msg_recv(&message, socket, 0) >= 0)
        text.assign(static_cast<const char *>(zmq_msg_data(&message)), zmq_msg_size(&message));
    zmq_msg_close(&message);
    return text;
}

} // namespace Kelstra::Tandrel::Bench::RawZmq
