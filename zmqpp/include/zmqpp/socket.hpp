#pragma once

#include "zmqpp/context.hpp"
#include "zmqpp/exception.hpp"
#include "zmqpp/export.hpp"
#include "zmqpp/message.hpp"
#include "zmqpp/socket_options.hpp"
#include "zmqpp/socket_types.hpp"

#include <zmq.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace zmqpp {

// The events a socket monitor reports, each libzmq's ZMQ_EVENT_* value.
namespace event {
int const connected = ZMQ_EVENT_CONNECTED;
int const connect_delayed = ZMQ_EVENT_CONNECT_DELAYED;
int const connect_retried = ZMQ_EVENT_CONNECT_RETRIED;
int const listening = ZMQ_EVENT_LISTENING;
int const bind_failed = ZMQ_EVENT_BIND_FAILED;
int const accepted = ZMQ_EVENT_ACCEPTED;
int const accept_failed = ZMQ_EVENT_ACCEPT_FAILED;
int const closed = ZMQ_EVENT_CLOSED;
int const close_failed = ZMQ_EVENT_CLOSE_FAILED;
int const disconnected = ZMQ_EVENT_DISCONNECTED;
int const monitor_stopped = ZMQ_EVENT_MONITOR_STOPPED;
int const all = ZMQ_EVENT_ALL;
} // namespace event

// Owns a libzmq socket. Every failed libzmq call throws zmq_internal_exception; a send or receive that
// could not happen at once (EAGAIN: dont_block, or the timeout expired) or was interrupted before its
// first frame returns false instead.
class ZMQPP_EXPORT socket
{
public:
    socket(context const & context, socket_type type)
        : handle(zmq_socket(static_cast<void *>(context), static_cast<int>(type)))
        , kind(type)
    {
        if (handle == nullptr)
            throw zmq_internal_exception();
    }

    ~socket()
    {
        if (handle != nullptr)
            zmq_close(handle);
    }

    socket(socket && other) noexcept
        : handle(std::exchange(other.handle, nullptr))
        , kind(other.kind)
    {
    }

    socket & operator=(socket && other) noexcept
    {
        if (this != &other)
        {
            if (handle != nullptr)
                zmq_close(handle);
            handle = std::exchange(other.handle, nullptr);
            kind = other.kind;
        }
        return *this;
    }

    socket(socket const &) = delete;
    socket & operator=(socket const &) = delete;

    socket_type type() const { return kind; }
    operator void *() const { return handle; }

    void bind(std::string const & endpoint) { check(zmq_bind(handle, endpoint.c_str())); }
    void unbind(std::string const & endpoint) { check(zmq_unbind(handle, endpoint.c_str())); }
    void connect(std::string const & endpoint) { check(zmq_connect(handle, endpoint.c_str())); }
    void disconnect(std::string const & endpoint) { check(zmq_disconnect(handle, endpoint.c_str())); }

    // Afterwards the socket holds no handle: any later call fails in libzmq (ENOTSOCK).
    void close()
    {
        check(zmq_close(handle));
        handle = nullptr;
    }

    // Sends every frame, all but the last with ZMQ_SNDMORE, handing each frame's bytes to libzmq
    // without copying them, and leaves the message empty. When the first frame cannot be queued the
    // message is kept whole for another try.
    bool send(message & frames, bool dont_block = false)
    {
        std::size_t const count = frames.parts();
        if (count == 0)
            throw std::invalid_argument("zmqpp::socket::send: a message needs at least one frame");
        int const wait = dont_block ? ZMQ_DONTWAIT : 0;
        for (std::size_t part = 0; part < count; ++part)
        {
            int const flags = wait | (part + 1 < count ? ZMQ_SNDMORE : 0);
            // libzmq takes the rest of a message at once when it took its first frame, so only an
            // interruption can stop a later frame, and that frame is sent again.
            if (!frames.frame_at(part).send(handle, flags, part == 0))
                return false;
        }
        frames.clear();
        return true;
    }

    // Replaces the message's content by one whole received message.
    bool receive(message & frames, bool dont_block = false)
    {
        frames.clear();
        int const flags = dont_block ? ZMQ_DONTWAIT : 0;
        do
        {
            bool const first = frames.parts() == 0;
            if (!frames.append().receive(handle, flags, first))
            {
                frames.drop_last();
                return false;
            }
        } while (frames.last().more());
        return true;
    }

    bool send(std::string const & frame, bool dont_block = false)
    {
        if (zmq_send(handle, frame.data(), frame.size(), dont_block ? ZMQ_DONTWAIT : 0) >= 0)
            return true;
        int const error = zmq_errno();
        if (error == EAGAIN || error == EINTR)
            return false;
        throw zmq_internal_exception();
    }

    // Receives one frame; ZMQ_RCVMORE (socket_option::receive_more) tells whether more follow.
    bool receive(std::string & frame, bool dont_block = false)
    {
        zmqpp::frame received;
        if (!received.receive(handle, dont_block ? ZMQ_DONTWAIT : 0, true))
            return false;
        frame.assign(static_cast<char const *>(received.data()), received.size());
        return true;
    }

    void set(socket_option option, int value)
    {
        switch (detail::value_of(option))
        {
        case detail::option_value::integer:
            set_raw(option, &value, sizeof value);
            return;
        case detail::option_value::boolean:
            if (value != 0 && value != 1)
                throw exception(describe(option) + " takes a boolean, 0 or 1, not " + std::to_string(value));
            set_raw(option, &value, sizeof value);
            return;
        case detail::option_value::signed64:
            set(option, static_cast<std::int64_t>(value));
            return;
        case detail::option_value::unsigned64:
            if (value < 0)
                throw exception(describe(option) + " takes an unsigned value, not " + std::to_string(value));
            set(option, static_cast<std::uint64_t>(value));
            return;
        case detail::option_value::bytes:
        case detail::option_value::text:
            break;
        }
        throw mismatch(option, "an integer");
    }

    void set(socket_option option, bool value)
    {
        if (detail::value_of(option) != detail::option_value::boolean)
            throw mismatch(option, "a boolean");
        int const flag = value ? 1 : 0;
        set_raw(option, &flag, sizeof flag);
    }

    void set(socket_option option, std::int64_t value)
    {
        if (detail::value_of(option) != detail::option_value::signed64)
            throw mismatch(option, "a signed 64-bit integer");
        set_raw(option, &value, sizeof value);
    }

    void set(socket_option option, std::uint64_t value)
    {
        if (detail::value_of(option) != detail::option_value::unsigned64)
            throw mismatch(option, "an unsigned 64-bit integer");
        set_raw(option, &value, sizeof value);
    }

    void set(socket_option option, std::string const & value) { set(option, value.data(), value.size()); }

    void set(socket_option option, char const * value, std::size_t length)
    {
        detail::option_value const kind_of_value = detail::value_of(option);
        if (kind_of_value != detail::option_value::bytes && kind_of_value != detail::option_value::text)
            throw mismatch(option, "a string");
        set_raw(option, value, length);
    }

    void get(socket_option option, int & value) const
    {
        detail::option_value const kind_of_value = detail::value_of(option);
        if (kind_of_value != detail::option_value::integer && kind_of_value != detail::option_value::boolean)
            throw mismatch(option, "an integer");
        get_raw(option, &value, sizeof value);
    }

    void get(socket_option option, bool & value) const
    {
        if (detail::value_of(option) != detail::option_value::boolean)
            throw mismatch(option, "a boolean");
        int flag = 0;
        get_raw(option, &flag, sizeof flag);
        value = flag != 0;
    }

    void get(socket_option option, std::string & value) const
    {
        detail::option_value const kind_of_value = detail::value_of(option);
        if (kind_of_value != detail::option_value::bytes && kind_of_value != detail::option_value::text)
            throw mismatch(option, "a string");
        char buffer[256]; // the longest byte option, an identity or a ZAP domain, has 255 bytes
        // libzmq gives a CURVE key as its Z85 text only to a buffer of exactly that text's size.
        bool const key = option == socket_option::curve_public_key || option == socket_option::curve_secret_key ||
            option == socket_option::curve_server_key;
        std::size_t length = get_raw(option, buffer, key ? 41 : sizeof buffer);
        if (kind_of_value == detail::option_value::text && length > 0 && buffer[length - 1] == '\0')
            --length;
        value.assign(buffer, length);
    }

    // Publishes this socket's events (a mask of zmqpp::event values) on a PAIR socket bound to the
    // inproc monitor_endpoint, where a PAIR socket connected to it reads them.
    void monitor(std::string const & monitor_endpoint, int events_required)
    {
        check(zmq_socket_monitor(handle, monitor_endpoint.c_str(), events_required));
    }

    void unmonitor() { check(zmq_socket_monitor(handle, nullptr, 0)); }

    template <typename Type>
    Type get(socket_option option) const
    {
        Type value = Type();
        get(option, value);
        return value;
    }

private:
    static std::string describe(socket_option option)
    {
        return "zmqpp socket option " + std::to_string(static_cast<int>(option));
    }

    static exception mismatch(socket_option option, char const * given)
    {
        return exception(describe(option) + " does not take " + given + " value");
    }

    void check(int result) const
    {
        if (result != 0)
            throw zmq_internal_exception();
    }

    void set_raw(socket_option option, void const * value, std::size_t length)
    {
        detail::option_access const access = detail::access_of(option);
        if (access == detail::option_access::get_only || access == detail::option_access::neither)
            throw exception(describe(option) +
                            " cannot be set through zmqpp; zmq_setsockopt on the socket's handle sets it");
        check(zmq_setsockopt(handle, static_cast<int>(option), value, length));
    }

    std::size_t get_raw(socket_option option, void * value, std::size_t capacity) const
    {
        detail::option_access const access = detail::access_of(option);
        if (access == detail::option_access::set_only || access == detail::option_access::neither)
            throw exception(describe(option) +
                            " cannot be read through zmqpp; zmq_getsockopt on the socket's handle reads it");
        std::size_t length = capacity;
        check(zmq_getsockopt(handle, static_cast<int>(option), value, &length));
        return length;
    }

    void * handle;
    socket_type kind;
};

} // namespace zmqpp
