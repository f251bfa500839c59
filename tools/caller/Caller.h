#pragma once

#include "common/Peer.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Tools {

// A peer that makes one request at a time and waits for the answer that carries the request's id.
// A request that the router refused because it did not know this peer (a RouterOnline with the
// request's id) is sent again once the peer has said Hello again.
class Caller
{
public:
    using Clock = Peer::Clock;

    Caller(std::shared_ptr<zmqpp::context> context, Peer::Settings settings);

    const Peer::Settings & GetSettings() const noexcept { return m_peer.GetSettings(); }
    // Says Hello and waits for the router to accept it; false at the deadline. Throws
    // std::runtime_error with "router_version_unsupported" when the router refuses.
    bool Connect(Clock::time_point deadline);
    // Sends task and returns the answer with its id, or nothing at the deadline. Throws like Connect
    // when a repeated Hello is refused.
    std::optional<Task> Request(const Task & task, Clock::time_point deadline);
    // Calls function on target with the query-result flag set; the answer as Request gives it.
    std::optional<Task> Call(const std::string & target, const std::string & function,
                             const std::vector<std::string> & types, const std::vector<std::string> & values,
                             Clock::time_point deadline);
    // The router's member names, or nothing at the deadline.
    std::optional<std::vector<std::string>> Members(Clock::time_point deadline);

private:
    Peer m_peer;
};

} // namespace Kelstra::Tandrel::Tools
