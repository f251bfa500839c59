/*
 * Bounces one text between two DEALER sockets on the calling thread: the client sends, the server
 * echoes what it received, and the client's copy is returned.
 */
#include "RawPingPong.h"

#include <zmq.h>

namespace Kelstra::Tandrel::Bench {

namespace {

constexpr int warmUpExchanges = 1000;

} // namespace

RawPingPong::RawPingPong(Endpoints::Transport transport, const std::string & text, void * context)
    : m_text(text)
{
    const std::string endpoint = Endpoints::Make(transport);
    m_server = RawZmq::MakeSocket(context, ZMQ_DEALER, endpoint, true, "server");
    m_client = RawZmq::MakeSocket(context, ZMQ_DEALER, endpoint, false, "client");
    for (int i = 0; i < warmUpExchanges; ++i)
        Exchange();
}

std::string RawPingPong::Exchange()
{
    // One thread plays both ends, so each send must precede the receive that waits for it.
    zmq_send(m_client.get(), m_text.data(), m_text.size(), 0);
    const std::string request = RawZmq::Receive(m_server.get());
    zmq_send(m_server.get(), request.data(), request.size(), 0);
    return RawZmq::Receive(m_client.get());
}

} // namespace Kelstra::Tandrel::Bench
