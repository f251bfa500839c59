#pragma once

#include <chrono>

namespace Kelstra::Tandrel::Peer {

// When a call gives up, and whether it waits for the route to its target. Made from a timeout
// (counted from now) or a deadline, so `client.Call(target, function, arguments, 3s)` reads naturally.
// A plain value.
struct CallOptions
{
    using Clock = std::chrono::steady_clock;

    template <typename Rep, typename Period>
    CallOptions(std::chrono::duration<Rep, Period> timeout)
        : deadline(Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout))
    {
    }

    CallOptions(Clock::time_point deadline)
        : deadline(deadline)
    {
    }

    // Fails at once instead of waiting (see waitForReady).
    CallOptions & FailFast()
    {
        waitForReady = false;
        return *this;
    }

    Clock::time_point deadline;
    // On by default. While on, the call waits until the deadline for what a restart of the router or
    // of the target takes away: a connection that is down, a Hello not yet answered or refused as
    // name_in_use or too_many_members, a router that does not know this client, and a target the
    // router does not know or could not reach (task_not_found, socket_sending_failed: the call did not
    // reach the target; tried again every reconnect interval). A call in flight when the connection
    // drops is sent again once the client is a member again, so such a call can run twice. A call that
    // waited and was never sent, while the last try to connect failed (nothing listening, a failed
    // handshake, a refused key), ends at the deadline with that failure's status, not DeadlinePassed.
    // Off, each of these ends the call at once with its own outcome.
    bool waitForReady = true;
};

} // namespace Kelstra::Tandrel::Peer
