#pragma once

#include "Core/Export.h"

#include <glog/logging.h>
#include <zmqpp/zmqpp.hpp>

#include <memory>
#include <string>

namespace Kelstra::Tandrel::Wirekit {

enum class Attach
{
    Bind,
    Connect,
};

// Makes a socket of type on context, binds or connects it to endpoint, then sets its identity and
// the 100 ms receive and send timeouts. Options come after the attach step, so the identity applies
// only to later attachments. A zmqpp::exception is logged and rethrown; nothing of the socket remains.
template <Attach mode>
std::unique_ptr<zmqpp::socket> CreateSocket(const std::string & endpoint, const std::string & identity,
                                            zmqpp::socket_type type, const zmqpp::context & context)
{
    try
    {
        auto socket = std::make_unique<zmqpp::socket>(context, type);
        if constexpr (mode == Attach::Bind)
            socket->bind(endpoint);
        else
            socket->connect(endpoint);
        socket->set(zmqpp::socket_option::identity, std::string(identity));
        socket->set(zmqpp::socket_option::receive_timeout, 100);
        socket->set(zmqpp::socket_option::send_timeout, 100);
        return socket;
    }
    catch (const zmqpp::exception & error)
    {
        google::LogMessage(__FILE__, __LINE__, google::GLOG_ERROR).stream()
            << "Failed to create socket " << identity << ". Error: " << error.what();
        throw;
    }
}

// Sets linger 0, disconnects from endpoint and closes. A zmqpp::exception ends the sequence, is
// logged and swallowed.
TANDREL_EXPORT void CloseSocket(std::unique_ptr<zmqpp::socket> & socket, const std::string & endpoint);

// Sends the one-frame wake-up "msg", waiting at most the send timeout; a wake-up not queued in time
// is dropped silently.
TANDREL_EXPORT void NotifyListener(std::unique_ptr<zmqpp::socket> & socket);

// Receives one message and returns its first frame, or an empty string when nothing arrived (or the
// receive failed, which is logged).
TANDREL_EXPORT std::string ReadMessage(std::unique_ptr<zmqpp::socket> & socket, bool dontBlock);

} // namespace Kelstra::Tandrel::Wirekit
