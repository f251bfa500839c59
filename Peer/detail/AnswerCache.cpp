#include "Peer/detail/AnswerCache.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace Kelstra::Tandrel::Peer {

namespace {

// What an entry costs beyond its texts: the map's node, its bucket, its place in the order.
constexpr std::size_t entryOverhead = 128;

// The caller's length first: a name may hold any byte, so no separator could tell where it ends.
std::string Key(const std::string & caller, const std::string & id)
{
    const auto length = static_cast<std::uint32_t>(caller.size());
    std::string key(reinterpret_cast<const char *>(&length), sizeof length);
    key.reserve(key.size() + caller.size() + id.size());
    key += caller;
    key += id;
    return key;
}

std::size_t Cost(const std::string & key, const AnswerCache::Entry & entry)
{
    return key.size() + entry.answer.size() + entryOverhead;
}

} // namespace

AnswerCache::AnswerCache(const Limits & limits)
    : m_limits(limits)
{
    // Buckets for the entries it may hold (up to a million, 8 MiB of them): a rehash of tens of
    // thousands of entries would stall the call that causes it by milliseconds.
    m_entries.reserve(std::min<std::size_t>(m_limits.entries, std::size_t{1} << 20));
}

AnswerCache::Lookup AnswerCache::Take(const std::string & caller, const std::string & id, Clock::time_point now)
{
    Forget(now);
    const auto [entry, added] = m_entries.try_emplace(Key(caller, id));
    if (added)
    {
        m_bytes += Cost(entry->first, entry->second);
        return Lookup{Seen::New, &*entry};
    }
    return Lookup{entry->second.answered ? Seen::Answered : Seen::Running, &*entry};
}

AnswerCache::Entry & AnswerCache::Answered(Handle call, std::string answer, Clock::time_point now)
{
    m_bytes += answer.size();
    call->second.answer = std::move(answer);
    call->second.answered = true;
    // Forgotten by the next look-up, not here: the caller sends the answer from the entry first.
    m_kept.push_back(Kept{now, call});
    return call->second;
}

void AnswerCache::Forget(Clock::time_point now)
{
    while (!m_kept.empty())
    {
        const Kept & oldest = m_kept.front();
        if (oldest.call->second.sending)
            return;
        const bool expired = now - oldest.since >= m_limits.keep;
        if (!expired && m_entries.size() <= m_limits.entries && m_bytes <= m_limits.bytes)
            return;
        if (!expired)
            ++m_evictions;
        m_bytes -= Cost(oldest.call->first, oldest.call->second);
        m_entries.erase(m_entries.find(oldest.call->first));
        m_kept.pop_front();
    }
}

} // namespace Kelstra::Tandrel::Peer
