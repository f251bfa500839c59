#pragma once

#include "Protocol/detail/ShortText.h"
#include "Router/detail/ShortTextHash.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace Kelstra::Tandrel::Routing {

// How much of the router's thread its Status answers may take. An answer lists every member, so it
// costs in proportion to them (2 ms for a thousand names of 256 bytes, ten times that in an
// instrumented build), and any member may ask as often as it likes, from as many connections as it
// opens. So each connection gets at most one answer per perConnection, and all of them together what
// a bucket of the thread's time holds: it fills at share of the time that passes, up to burst, and
// each answer takes from it the time it took to build and queue, which may leave it below empty. The
// bound so holds whatever an answer costs on this machine and build: at most share of the thread in
// the long run, and burst plus one answer at once. Not thread-safe: the router's thread owns it.
class StatusBudget
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double share = 0.05;
    static constexpr Clock::duration burst = std::chrono::milliseconds(100);
    static constexpr Clock::duration perConnection = std::chrono::milliseconds(500);

    // A full bucket.
    explicit StatusBudget(Clock::time_point now);

    // How long the connection must wait before it may have an answer: zero when it may have one now.
    Clock::duration Wait(const std::string & connection, Clock::time_point now);
    // Takes an answer given to the connection at now, which took spent.
    void Charge(const std::string & connection, Clock::time_point now, Clock::duration spent);

private:
    void Fill(Clock::time_point now);

    Clock::duration m_balance;
    Clock::time_point m_filled;
    // When each connection had its last answer; entries older than perConnection are pruned as it grows.
    std::unordered_map<std::string, Clock::time_point, ShortTextHash, Protocol::ShortTextEqual> m_answered;
    std::size_t m_pruneAt;
};

} // namespace Kelstra::Tandrel::Routing
