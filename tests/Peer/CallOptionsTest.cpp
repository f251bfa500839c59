// The deadline of a call's options: a timeout of any duration type counted from now, held at the
// clock's last point when it reaches beyond, and a time point taken as it is.
#include "Peer/CallOptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <ratio>
#include <type_traits>

namespace {

using Kelstra::Tandrel::Peer::CallOptions;
using Clock = CallOptions::Clock;
using namespace std::chrono_literals;

// Implicit conversion is what lets a caller write a bare 20s or a time point where call options
// are expected; an explicit constructor would stop the build here.
static_assert(std::is_convertible_v<std::chrono::seconds, CallOptions>);
static_assert(std::is_convertible_v<std::chrono::duration<float>, CallOptions>);
static_assert(std::is_convertible_v<Clock::time_point, CallOptions>);

using Thirds = std::chrono::duration<std::int64_t, std::ratio<1, 3>>;
using Years = std::chrono::duration<std::int64_t, std::ratio<31556952>>;
using UnsignedPicoseconds = std::chrono::duration<std::uint64_t, std::pico>;
using Seconds = std::chrono::duration<double>;
using FloatSeconds = std::chrono::duration<float>;

// A comparison with NaN is false whichever way it is written, so a range check alone may let it
// through; the cases below pin it to a deadline of now, in both floating widths.
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr float floatInfinity = std::numeric_limits<float>::infinity();
constexpr float floatNan = std::numeric_limits<float>::quiet_NaN();

struct TimeoutCase
{
    const char * name;
    // A function and not a finished CallOptions, because the deadline counts from the moment of
    // construction, which has to fall between the loop's two clock readings.
    CallOptions (*make)();
    // The deadline's distance from now; none: time_point::max().
    std::optional<Clock::duration> after;
};

TEST(CallOptions, ATimeoutEndsAtOnceAtItsDistanceOrNever)
{
    // Expected distances are rounded down to whole nanoseconds: the largest uint64 is
    // 18,446,744,073,709,551,615 picoseconds, and the last three digits drop out. A 64-bit
    // nanosecond count spans about 292 years, so 300 years cannot be held, while
    // nanoseconds::max() fits as a duration but passes the clock's end once added to a positive
    // now. The values 1.5 and 2.5 are exact in binary, so they need no tolerance.
    const TimeoutCase cases[] = {
        {"zero", [] { return CallOptions(0s); }, 0ns},
        {"-1 ms", [] { return CallOptions(-1ms); }, 0ns},
        {"minutes::min()", [] { return CallOptions(std::chrono::minutes::min()); }, 0ns},
        {"1 ms", [] { return CallOptions(1ms); }, 1ms},
        {"3 s", [] { return CallOptions(3s); }, 3s},
        {"3 thirds of a second", [] { return CallOptions(Thirds(3)); }, 1s},
        // Ten billion thirds: their nanoseconds fit, but not ten billion times a billion.
        {"1e10 thirds", [] { return CallOptions(Thirds(10'000'000'000)); }, 3'333'333'333'333'333'333ns},
        {"uint64 max picoseconds",
         [] { return CallOptions(UnsignedPicoseconds(std::numeric_limits<std::uint64_t>::max())); },
         18'446'744'073'709'551ns},
        {"hours::max()", [] { return CallOptions(std::chrono::hours::max()); }, std::nullopt},
        {"milliseconds::max()", [] { return CallOptions(std::chrono::milliseconds::max()); }, std::nullopt},
        {"nanoseconds::max()", [] { return CallOptions(std::chrono::nanoseconds::max()); }, std::nullopt},
        {"300 years", [] { return CallOptions(Years(300)); }, std::nullopt},
        {"Thirds::max()", [] { return CallOptions(Thirds::max()); }, std::nullopt},
        {"1.5 s as double", [] { return CallOptions(Seconds(1.5)); }, 1500ms},
        {"2.5 s as float", [] { return CallOptions(FloatSeconds(2.5F)); }, 2500ms},
        {"1e300 s as double", [] { return CallOptions(Seconds(1e300)); }, std::nullopt},
        {"inf as double", [] { return CallOptions(Seconds(infinity)); }, std::nullopt},
        {"inf as float", [] { return CallOptions(FloatSeconds(floatInfinity)); }, std::nullopt},
        {"-inf as double", [] { return CallOptions(Seconds(-infinity)); }, 0ns},
        {"NaN as double", [] { return CallOptions(Seconds(nan)); }, 0ns},
        {"NaN as float", [] { return CallOptions(FloatSeconds(floatNan)); }, 0ns},
    };
    for (const TimeoutCase & timeout : cases)
    {
        const Clock::time_point before = Clock::now();
        const CallOptions options = timeout.make();
        const Clock::time_point after = Clock::now();
        // A deadline held at the clock's end does not depend on now, so it is compared exactly;
        // the continue also keeps the empty optional from being dereferenced below.
        if (!timeout.after)
        {
            EXPECT_EQ(options.deadline, Clock::time_point::max()) << timeout.name;
            continue;
        }
        // For 3 s the deadline must lie from before + 3 s to after + 3 s, however slowly the
        // machine runs. For the 0ns cases it must lie between the two readings themselves.
        EXPECT_GE(options.deadline, before + *timeout.after) << timeout.name;
        EXPECT_LE(options.deadline, after + *timeout.after) << timeout.name;
    }
}

TEST(CallOptions, ATimePointIsTheDeadlineAsGiven)
{
    const Clock::time_point now = Clock::now();
    // Unlike a negative timeout, which is raised to now, time_point::min() has to come back
    // unchanged.
    for (const Clock::time_point deadline : {Clock::time_point::max(), Clock::time_point::min(), now})
        EXPECT_EQ(CallOptions(deadline).deadline, deadline);
}

} // namespace
