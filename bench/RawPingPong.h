#pragma once

#include "Endpoints.h"
#include "RawZmq.h"

#include <string>

namespace Kelstra::Tandrel::Bench {

// The same ping-pong as TandrelPingPong, written on libzmq's C API.
class RawPingPong
{
public:
    // On the caller's libzmq context, which must outlive it.
    RawPingPong(Endpoints::Transport transport, const std::string & text, void * context);

    std::string Exchange();

private:
    std::string m_text;
    RawZmq::Socket m_server;
    RawZmq::Socket m_client;
};

} // namespace Kelstra::Tandrel::Bench
