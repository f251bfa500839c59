#include "Router/detail/LogLimiter.h"

#include <glog/logging.h>

#include <algorithm>
#include <utility>

namespace Kelstra::Tandrel::Routing {

LogLimiter::LogLimiter(std::string owner, double linesPerSecond, double burst)
    : m_owner(std::move(owner))
    , m_linesPerSecond(linesPerSecond)
    , m_burst(burst)
{
    for (Bucket & bucket : m_buckets)
        bucket.lines = m_burst;
}

void LogLimiter::Fill(Bucket & bucket, Clock::time_point now) const
{
    const std::chrono::duration<double> elapsed = now - bucket.filled;
    bucket.lines = std::min(m_burst, bucket.lines + elapsed.count() * m_linesPerSecond);
    bucket.filled = now;
}

bool LogLimiter::Allow(Kind kind, Clock::time_point now)
{
    Bucket & bucket = m_buckets[static_cast<std::size_t>(kind)];
    Fill(bucket, now);
    if (bucket.lines >= 1)
    {
        bucket.lines -= 1;
        return true;
    }
    ++bucket.held;
    return false;
}

void LogLimiter::Flush(Clock::time_point now)
{
    for (std::size_t index = 0; index < m_buckets.size(); ++index)
    {
        Bucket & bucket = m_buckets[index];
        if (bucket.held == 0 || now - bucket.reported < std::chrono::seconds(1))
            continue;
        LOG(WARNING) << m_owner << " held back " << bucket.held << " lines about " << Describe(static_cast<Kind>(index))
                     << " since its last report";
        bucket.held = 0;
        bucket.reported = now;
    }
}

const char * LogLimiter::Describe(Kind kind)
{
    switch (kind)
    {
    case Kind::BadInput:
        return "bad input";
    case Kind::Refusal:
        return "refused tasks";
    case Kind::DroppedSend:
        return "dropped sends";
    case Kind::Connection:
        return "connections";
    case Kind::Handshake:
        return "failed handshakes";
    }
    return "other things";
}

} // namespace Kelstra::Tandrel::Routing
