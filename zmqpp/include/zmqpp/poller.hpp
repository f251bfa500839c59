#pragma once

#include "zmqpp/exception.hpp"
#include "zmqpp/export.hpp"
#include "zmqpp/socket.hpp"

#include <zmq.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <vector>

namespace zmqpp {

// Waits for events on a set of sockets, each known by its libzmq handle.
class ZMQPP_EXPORT poller
{
public:
    enum
    {
        wait_forever = -1,
    };

    enum : short
    {
        poll_none = 0,
        poll_in = ZMQ_POLLIN,
        poll_out = ZMQ_POLLOUT,
        poll_error = ZMQ_POLLERR,
    };

    // Adding a socket that is already there only changes the events watched for it.
    void add(socket & socket, short event = poll_in)
    {
        void * const handle = static_cast<void *>(socket);
        // A null handle would make libzmq poll file descriptor 0 instead.
        if (handle == nullptr)
            throw exception("cannot poll a socket that holds no handle");
        std::size_t const position = index_of(handle);
        if (position < items.size())
            items[position].events = event;
        else
            items.push_back(zmq_pollitem_t{handle, 0, event, 0});
    }

    bool has(socket const & socket) { return index_of(static_cast<void *>(socket)) < items.size(); }

    void remove(socket const & socket)
    {
        void * const handle = static_cast<void *>(socket);
        items.erase(std::remove_if(items.begin(), items.end(),
                                   [handle](zmq_pollitem_t const & item) { return item.socket == handle; }),
                    items.end());
    }

    void check_for(socket const & socket, short event) { items[known(static_cast<void *>(socket))].events = event; }

    // Waits up to timeout milliseconds (wait_forever: without limit); true when any socket has events.
    bool poll(long timeout = wait_forever)
    {
        int const result = zmq_poll(items.data(), static_cast<int>(items.size()), timeout);
        if (result >= 0)
            return result > 0;
        int const error = zmq_errno();
        // An interrupted poll reported nothing: no events of an earlier poll may stay visible.
        for (zmq_pollitem_t & item : items)
            item.revents = 0;
        if (error == EINTR)
            return false;
        throw zmq_internal_exception();
    }

    // The events that the last poll reported for the socket.
    short events(socket const & socket) const { return items[known(static_cast<void *>(socket))].revents; }

    bool has_input(socket const & socket) const { return (events(socket) & poll_in) != 0; }
    bool has_output(socket const & socket) const { return (events(socket) & poll_out) != 0; }
    bool has_error(socket const & socket) const { return (events(socket) & poll_error) != 0; }

private:
    // The position of the handle's item, or the number of items when it has none.
    std::size_t index_of(void * handle) const
    {
        if (handle == nullptr)
            return items.size();
        auto const item = std::find_if(items.begin(), items.end(),
                                       [handle](zmq_pollitem_t const & entry) { return entry.socket == handle; });
        return static_cast<std::size_t>(item - items.begin());
    }

    std::size_t known(void * handle) const
    {
        std::size_t const position = index_of(handle);
        if (position == items.size())
            throw exception("this socket is not represented within this poller");
        return position;
    }

    std::vector<zmq_pollitem_t> items;
};

} // namespace zmqpp
