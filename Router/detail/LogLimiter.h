#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>

namespace Kelstra::Tandrel::Routing {

// Keeps the lines that peers can cause from flooding the router's log: each kind of line may come in
// a burst, then at a few lines a second; the lines held back are counted and reported at most once a
// second.
// Used by the router's thread only.
class LogLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Kind
    {
        BadInput,
        Refusal,
        DroppedSend,
        Connection,
        Handshake,
    };

    explicit LogLimiter(std::string owner, double linesPerSecond = 10, double burst = 50);

    // Whether a line of kind may be written now; one that may not is counted.
    bool Allow(Kind kind, Clock::time_point now);
    // At the end of each second, writes how many lines of each kind were held back in it.
    void Flush(Clock::time_point now);

private:
    struct Bucket
    {
        double lines = 0;
        Clock::time_point filled;
        std::size_t held = 0;
        Clock::time_point reported;
    };

    static const char * Describe(Kind kind);
    void Fill(Bucket & bucket, Clock::time_point now) const;

    std::string m_owner;
    double m_linesPerSecond;
    double m_burst;
    std::array<Bucket, 5> m_buckets{};
};

} // namespace Kelstra::Tandrel::Routing
