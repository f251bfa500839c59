#pragma once

#include "Core/Export.h"

#include <zmqpp/zmqpp.hpp>

#include <memory>
#include <string>

namespace Kelstra::Tandrel::Wirekit {

// A zmqpp::poller with its own wake-up channel: another thread calls awakePoller to make the
// owner's poll return. The owner adds its sockets and polls through the zmqpp::poller base.
// Wakers on several threads must serialise their awakePoller calls. It shares the context until its
// sockets are closed, so the context cannot be terminated under them.
class TANDREL_EXPORT Poller : public zmqpp::poller
{
public:
    Poller(const std::string & endpoint, std::shared_ptr<zmqpp::context> context);
    ~Poller();

    Poller(const Poller &) = delete;
    Poller & operator=(const Poller &) = delete;

    void awakePoller();
    // Whether the last poll reported input on socket; reads nothing.
    bool isAwakened(zmqpp::socket * socket) const;
    // Whether the last poll reported a wake-up; if so consumes exactly one, waiting up to the receive
    // timeout (100 ms) for it when it was taken already. A real zmqpp keeps the events of the poll
    // before when a poll is interrupted (EINTR), so call it only after a poll that returned true.
    bool isAwakened() const;

private:
    // Declared first so that it is released after the sockets: terminating a context waits for them.
    std::shared_ptr<zmqpp::context> context;
    std::unique_ptr<zmqpp::socket> sender;
    std::unique_ptr<zmqpp::socket> listener;
    std::string endpoint;
};

} // namespace Kelstra::Tandrel::Wirekit
