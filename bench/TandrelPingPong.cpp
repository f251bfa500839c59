/*
 * Bounces one text between two dealer sockets within the calling thread: the client sends, the
 * server reads and echoes, the client reads the echo, so an exchange needs no second thread.
 */
#include "TandrelPingPong.h"

#include "IPC/Utils/Wirekit.h"

namespace Kelstra::Tandrel::Bench {

namespace {

constexpr int warmUpExchanges = 1000;

} // namespace

// The initialisers run in the header's declaration order, so the endpoint exists before either
// socket uses it and the server binds before the client connects.
TandrelPingPong::TandrelPingPong(Endpoints::Transport transport, const std::string & text,
                                 const zmqpp::context & context)
    : m_text(text)
    , m_endpoint(Endpoints::Make(transport))
    , m_server(Wirekit::CreateSocket<Wirekit::Attach::Bind>(m_endpoint, "server", zmqpp::socket_type::dealer, context))
    , m_client(
          Wirekit::CreateSocket<Wirekit::Attach::Connect>(m_endpoint, "client", zmqpp::socket_type::dealer, context))
{
    for (int i = 0; i < warmUpExchanges; ++i)
        Exchange();
}

TandrelPingPong::~TandrelPingPong()
{
    Wirekit::CloseSocket(m_client, m_endpoint);
    Wirekit::CloseSocket(m_server, m_endpoint);
}

std::string TandrelPingPong::Exchange()
{
    m_client->send(m_text);
    const std::string request = Wirekit::ReadMessage(m_server, false);
    m_server->send(request);
    return Wirekit::ReadMessage(m_client, false);
}

} // namespace Kelstra::Tandrel::Bench
