#pragma once

#include "zmqpp/exception.hpp"
#include "zmqpp/export.hpp"

#include <zmq.h>

#include <cerrno>
#include <utility>

namespace zmqpp {

// The options of a context, each libzmq's ZMQ_* value.
enum class context_option : int
{
    io_threads = ZMQ_IO_THREADS,
    max_sockets = ZMQ_MAX_SOCKETS,
};

// Owns a libzmq context. Terminating it blocks until every socket made on it is closed.
class ZMQPP_EXPORT context
{
public:
    context()
        : handle(zmq_ctx_new())
    {
        if (handle == nullptr)
            throw zmq_internal_exception();
    }

    ~context()
    {
        if (handle != nullptr)
            static_cast<void>(term());
    }

    context(context && other) noexcept
        : handle(std::exchange(other.handle, nullptr))
    {
    }

    context & operator=(context && other) noexcept
    {
        if (this != &other)
        {
            if (handle != nullptr)
                static_cast<void>(term());
            handle = std::exchange(other.handle, nullptr);
        }
        return *this;
    }

    context(context const &) = delete;
    context & operator=(context const &) = delete;

    void terminate()
    {
        if (term() != 0)
            throw zmq_internal_exception();
        handle = nullptr;
    }

    // zmq_ctx_set and zmq_ctx_get; a failure throws zmq_internal_exception. The I/O threads are taken
    // when the first socket is made.
    void set(context_option const & option, int const & value)
    {
        if (zmq_ctx_set(handle, static_cast<int>(option), value) != 0)
            throw zmq_internal_exception();
    }

    int get(context_option const & option)
    {
        int const value = zmq_ctx_get(handle, static_cast<int>(option));
        if (value < 0)
            throw zmq_internal_exception();
        return value;
    }

    operator void *() const { return handle; }
    operator bool() const { return handle != nullptr; }

private:
    // zmq_ctx_term returns EINTR when a signal arrives while it waits for sockets; it is then resumed.
    int term() noexcept
    {
        int result = 0;
        do
            result = zmq_ctx_term(handle);
        while (result != 0 && zmq_errno() == EINTR);
        return result;
    }

    void * handle;
};

} // namespace zmqpp
