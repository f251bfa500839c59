#pragma once

#include "Endpoints.h"

#include <zmqpp/zmqpp.hpp>

#include <memory>
#include <string>

namespace Kelstra::Tandrel::Bench {

// Two dealer sockets made by CreateSocket on one endpoint, between which a task's text goes and
// comes back, read with ReadMessage on both sides.
class TandrelPingPong
{
public:
    // Attached on the caller's context, which must outlive it, with the connection made and queues
    // and caches warm.
    TandrelPingPong(Endpoints::Transport transport, const std::string & text, const zmqpp::context & context);
    ~TandrelPingPong();
    TandrelPingPong(const TandrelPingPong &) = delete;
    TandrelPingPong & operator=(const TandrelPingPong &) = delete;

    // One request and its answer: the answer, empty when it did not come back within the timeout.
    std::string Exchange();

private:
    std::string m_text;
    std::string m_endpoint;
    std::unique_ptr<zmqpp::socket> m_server;
    std::unique_ptr<zmqpp::socket> m_client;
};

} // namespace Kelstra::Tandrel::Bench
