#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <ratio>
#include <type_traits>

namespace Kelstra::Tandrel::Peer {

// When a call gives up, and whether it waits for the route to its target. Made from a timeout
// (counted from now) or a deadline, so `client.Call(target, function, arguments, 3s)` reads naturally.
// A plain value.
struct CallOptions
{
    using Clock = std::chrono::steady_clock;

    // Any timeout is a valid deadline: one longer than the clock can count ahead of now (hours::max(),
    // a floating-point infinity) waits for good, at Clock::time_point::max(); zero, a negative timeout
    // or NaN ends the call at once.
    template <typename Rep, typename Period>
    CallOptions(std::chrono::duration<Rep, Period> timeout)
        : deadline(DeadlineAfter(Clock::now(), timeout))
    {
    }

    // Taken as it is: time_point::max() waits for good, a point already past ends the call at once.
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

private:
    // now + timeout, held at time_point::max(). std::chrono's own conversion to the clock's
    // nanoseconds overflows (undefined) for a timeout of a few centuries, and so would its sum with now.
    template <typename Rep, typename Period>
    static Clock::time_point DeadlineAfter(Clock::time_point now, std::chrono::duration<Rep, Period> timeout)
    {
        static_assert(std::is_arithmetic_v<Rep>, "a timeout counts in a number");
        if (!(timeout.count() > 0)) // NaN too
            return now;
        // max() - now overflows for a clock that reads before its epoch; any timeout fits there.
        const Clock::rep room = now.time_since_epoch() < Clock::duration::zero()
            ? std::numeric_limits<Clock::rep>::max()
            : (Clock::time_point::max() - now).count();
        return now + Clock::duration(TicksUpTo(timeout, room));
    }

    // The timeout (positive) in the clock's ticks, truncated as duration_cast does, or room if more.
    template <typename Rep, typename Period>
    static Clock::rep TicksUpTo(std::chrono::duration<Rep, Period> timeout, Clock::rep room)
    {
        if constexpr (std::is_floating_point_v<Rep>)
        {
            // Room as a Rep is the Rep nearest to room, so a Rep below it (infinity is not) is below
            // room as well and truncates into Clock::rep.
            const Rep ticks = std::chrono::duration<Rep, Clock::period>(timeout).count();
            return ticks < static_cast<Rep>(room) ? static_cast<Clock::rep>(ticks) : room;
        }
        else
        {
            static_assert(std::numeric_limits<Rep>::digits <= std::numeric_limits<std::uintmax_t>::digits,
                          "a timeout's count wider than std::uintmax_t");
            // Ticks per unit of the timeout, in lowest terms. count * num / den is taken as
            // (count / den) * num + (count % den) * num / den, whose products stay within room or
            // below den * num, so that no count overflows on the way.
            using TicksPerUnit = std::ratio_divide<Period, Clock::period>;
            constexpr auto num = static_cast<std::uintmax_t>(TicksPerUnit::num);
            constexpr auto den = static_cast<std::uintmax_t>(TicksPerUnit::den);
            static_assert(num <= std::numeric_limits<std::uintmax_t>::max() / den,
                          "a timeout's period that the clock's ticks do not divide within 64 bits");
            const auto count = static_cast<std::uintmax_t>(timeout.count());
            const auto limit = static_cast<std::uintmax_t>(room);
            if (count / den > limit / num)
                return room;
            const std::uintmax_t ticks = count / den * num + count % den * num / den;
            return ticks > limit ? room : static_cast<Clock::rep>(ticks);
        }
    }
};

} // namespace Kelstra::Tandrel::Peer
