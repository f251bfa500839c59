#pragma once

#include "Router/detail/AllowList.h"
#include "Router/detail/LogLimiter.h"

#include <zmqpp/zmqpp.hpp>

#include <chrono>
#include <cstddef>
#include <string>

namespace Kelstra::Tandrel::Routing {

// Decides, for the router's CURVE socket, who may connect: it answers the ZAP requests (RFC 27) that
// libzmq sends to inproc://zeromq.zap.01 in the socket's context during each handshake. A key on the
// allow-list is let in, with its Z85 text as the connection's User-Id, which libzmq then sets on every
// message of that connection; any other key is refused, and the handshake fails before the peer can
// send anything. It runs on the router's thread (the router polls Socket() and calls AnswerRequests),
// so the allow-list it reads needs no lock and is swapped in there after a SIGHUP. Only one ZAP handler
// can serve a context: the constructor throws zmqpp::exception when another is bound.
class ZapHandler
{
public:
    using Clock = std::chrono::steady_clock;

    // The ZAP domain of the router's socket, which each request names.
    static const std::string s_domain;
    // The property that carries the connection's key on every message.
    static const std::string s_userIdProperty;

    // allowed must outlive the handler; it may be assigned anew between calls.
    ZapHandler(const zmqpp::context & context, const AllowList & allowed, const std::string & routerName);

    ZapHandler(const ZapHandler &) = delete;
    ZapHandler & operator=(const ZapHandler &) = delete;

    zmqpp::socket & Socket() noexcept { return m_socket; }
    // Answers every request waiting, without blocking; returns how many keys it refused.
    std::size_t AnswerRequests(Clock::time_point now);
    // See LogLimiter::Flush.
    void FlushLog(Clock::time_point now) { m_log.Flush(now); }

private:
    // Whether the request's key was refused.
    bool Answer(zmqpp::message & request, Clock::time_point now);

    const AllowList & m_allowed;
    std::string m_routerName;
    LogLimiter m_log;
    zmqpp::socket m_socket;
};

} // namespace Kelstra::Tandrel::Routing
