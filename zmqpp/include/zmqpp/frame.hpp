#pragma once

#include "zmqpp/exception.hpp"
#include "zmqpp/export.hpp"

#include <zmq.h>

#include <cstddef>
#include <cstring>

namespace zmqpp {

// One frame in libzmq's own buffer: a received frame is kept where libzmq put it, not copied.
class ZMQPP_EXPORT frame
{
public:
    frame() noexcept { zmq_msg_init(&content); }

    frame(void const * data, std::size_t size)
    {
        if (zmq_msg_init_size(&content, size) != 0)
            throw zmq_internal_exception();
        if (size != 0)
            std::memcpy(zmq_msg_data(&content), data, size);
    }

    // A frame over data that libzmq neither copies nor frees; ffn(data, hint), when given, is called
    // once libzmq is done with the bytes, from whichever thread releases them last.
    frame(void * data, std::size_t size, zmq_free_fn * ffn, void * hint)
    {
        if (zmq_msg_init_data(&content, data, size, ffn, hint) != 0)
            throw zmq_internal_exception();
    }

    frame(frame && other) noexcept
    {
        zmq_msg_init(&content);
        zmq_msg_move(&content, &other.content);
    }

    frame & operator=(frame && other) noexcept
    {
        // zmq_msg_move releases what this frame held first.
        if (this != &other)
            zmq_msg_move(&content, &other.content);
        return *this;
    }

    frame(frame const &) = delete;
    frame & operator=(frame const &) = delete;

    ~frame() { zmq_msg_close(&content); }

    // An independent frame with the same bytes.
    frame copy() const { return frame(data(), size()); }

    void const * data() const { return zmq_msg_data(const_cast<zmq_msg_t *>(&content)); }
    zmq_msg_t & msg() { return content; }
    std::size_t size() const { return zmq_msg_size(&content); }
    bool more() const { return zmq_msg_more(&content) != 0; }

    // Receives the next frame of socket into this one. False when nothing came and first is set
    // (EAGAIN, or EINTR before any frame); a later frame of a message is already there, so an
    // interrupted receive of it is resumed. Any other failure throws.
    bool receive(void * socket, int flags, bool first)
    {
        while (zmq_msg_recv(&content, socket, flags) < 0)
        {
            int const error = zmq_errno();
            if (first && (error == EAGAIN || error == EINTR))
                return false;
            if (error != EINTR)
                throw zmq_internal_exception();
        }
        return true;
    }

    // Hands this frame's content to socket; afterwards the frame is empty. False when it could not be
    // queued (EAGAIN, or EINTR) and may_stop is set, with the content kept; any other failure throws.
    bool send(void * socket, int flags, bool may_stop)
    {
        while (zmq_msg_send(&content, socket, flags) < 0)
        {
            int const error = zmq_errno();
            if (may_stop && (error == EAGAIN || error == EINTR))
                return false;
            if (error != EINTR)
                throw zmq_internal_exception();
        }
        return true;
    }

private:
    zmq_msg_t content;
};

} // namespace zmqpp
