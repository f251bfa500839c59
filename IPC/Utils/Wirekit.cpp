#include "IPC/Utils/Wirekit.h"

namespace Kelstra::Tandrel::Wirekit {

void CloseSocket(std::unique_ptr<zmqpp::socket> & socket, const std::string & endpoint)
{
    try
    {
        socket->set(zmqpp::socket_option::linger, 0);
        socket->disconnect(endpoint);
        socket->close();
    }
    catch (const zmqpp::exception & error)
    {
        google::LogMessage(__FILE__, __LINE__, google::GLOG_ERROR).stream() << "Failed closing socket " << error.what();
    }
}

void NotifyListener(std::unique_ptr<zmqpp::socket> & socket)
{
    zmqpp::message wakeUp;
    wakeUp.add("msg");
    // A wake-up that is not queued within the send timeout is dropped: the listener then still has
    // the earlier ones waiting, so it wakes anyway.
    static_cast<void>(socket->send(wakeUp, false));
}

std::string ReadMessage(std::unique_ptr<zmqpp::socket> & socket, bool dontBlock)
{
    try
    {
        zmqpp::message message;
        if (!socket->receive(message, dontBlock))
            return std::string();
        return message.get(0);
    }
    catch (const zmqpp::zmq_internal_exception & error)
    {
        google::LogMessage(__FILE__, __LINE__, google::GLOG_ERROR).stream()
            << "Failed to receive data from router" << error.what();
        return std::string();
    }
}

} // namespace Kelstra::Tandrel::Wirekit
