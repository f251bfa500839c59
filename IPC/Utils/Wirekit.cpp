#include "IPC/Utils/Wirekit.h"

#include <zmq.h>

namespace Kelstra::Tandrel::Wirekit {

namespace {

// One received frame in libzmq's own buffer, closed on every way out. ReadMessage receives through
// it rather than through zmqpp::socket::receive, which would copy every frame into a message or ask
// the socket for ZMQ_RCVMORE after each one; it reports what that receive reports.
class Frame
{
public:
    Frame() noexcept { zmq_msg_init(&m_frame); }
    ~Frame() { zmq_msg_close(&m_frame); }
    Frame(const Frame &) = delete;
    Frame & operator=(const Frame &) = delete;

    // False when nothing came before the first frame (EAGAIN: dontBlock or the receive timeout; or
    // EINTR); a later frame is already there, so an interrupted receive of it is resumed. Any other
    // failure throws zmqpp::zmq_internal_exception.
    bool Receive(void * socket, bool dontBlock, bool first)
    {
        while (zmq_msg_recv(&m_frame, socket, dontBlock ? ZMQ_DONTWAIT : 0) < 0)
        {
            const int error = zmq_errno();
            if (first && (error == EAGAIN || error == EINTR))
                return false;
            if (error != EINTR)
                throw zmqpp::zmq_internal_exception();
        }
        return true;
    }

    zmq_msg_t * get() noexcept { return &m_frame; }

private:
    zmq_msg_t m_frame;
};

} // namespace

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
    // The one frame "msg", sent as a text frame: the same message as a zmqpp::message of that frame,
    // without building one on the waker's way.
    const std::string wakeUp = "msg";
    // A wake-up that is not queued within the send timeout is dropped: the listener then still has
    // the earlier ones waiting, so it wakes anyway.
    static_cast<void>(socket->send(wakeUp, false));
}

std::string ReadMessage(std::unique_ptr<zmqpp::socket> & socket, bool dontBlock)
{
    try
    {
        void * const handle = static_cast<void *>(*socket);
        Frame frame;
        if (!frame.Receive(handle, dontBlock, true))
            return std::string();
        std::string first(static_cast<const char *>(zmq_msg_data(frame.get())), zmq_msg_size(frame.get()));
        // The later frames of a message, which libzmq delivers with the first, are dropped.
        while (zmq_msg_more(frame.get()) != 0)
            frame.Receive(handle, false, false);
        return first;
    }
    catch (const zmqpp::zmq_internal_exception & error)
    {
        google::LogMessage(__FILE__, __LINE__, google::GLOG_ERROR).stream()
            << "Failed to receive data from router" << error.what();
        return std::string();
    }
}

} // namespace Kelstra::Tandrel::Wirekit
