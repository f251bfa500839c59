#include "IPC/Utils/Poller.h"

#include "IPC/Utils/Wirekit.h"

#include <glog/logging.h>

#include <utility>

namespace Kelstra::Tandrel::Wirekit {

// In the initialisers, context names the parameter, which the move has emptied; the sockets
// therefore take this->context.
Poller::Poller(const std::string & endpoint, std::shared_ptr<zmqpp::context> context)
    : context(std::move(context))
    , sender(CreateSocket<Attach::Bind>(endpoint, "event_sender", zmqpp::socket_type::dealer, *this->context))
    , listener(CreateSocket<Attach::Connect>(endpoint, "event_listen", zmqpp::socket_type::router, *this->context))
    , endpoint(endpoint)
{
    add(*listener, zmqpp::poller::poll_in);
}

Poller::~Poller()
{
    CloseSocket(sender, endpoint);
    CloseSocket(listener, endpoint);
}

void Poller::awakePoller() { NotifyListener(sender); }

bool Poller::isAwakened(zmqpp::socket * socket) const { return (events(*socket) & zmqpp::poller::poll_in) != 0; }

bool Poller::isAwakened() const
{
    try
    {
        // Tested first, because a receive with nothing waiting would block for the receive
        // timeout.
        if ((events(*listener) & zmqpp::poller::poll_in) == 0)
            return false;
        // On the router a wake-up arrives behind the sender's routing frame; one receive takes both. It
        // waits up to the receive timeout: the flag is the last poll's, which may have been taken already.
        zmqpp::message wakeUp;
        return listener->receive(wakeUp, false);
    }
    catch (const zmqpp::zmq_internal_exception & error)
    {
        google::LogMessage(__FILE__, __LINE__, google::GLOG_ERROR).stream()
            << "Failed to recieve data from send-event socket: " << error.what();
        return false;
    }
}

} // namespace Kelstra::Tandrel::Wirekit
