#include "Router/detail/StatusBudget.h"

#include <algorithm>
#include <iterator>

namespace Kelstra::Tandrel::Routing {

namespace {

// Below this many connections the table is not pruned: a few entries cost nothing.
constexpr std::size_t s_fewConnections = 64;

} // namespace

StatusBudget::StatusBudget(Clock::time_point now)
    : m_balance(burst)
    , m_filled(now)
    , m_pruneAt(s_fewConnections)
{
}

StatusBudget::Clock::duration StatusBudget::Wait(const std::string & connection, Clock::time_point now)
{
    Fill(now);
    Clock::duration wait = m_balance < Clock::duration::zero()
        ? std::chrono::duration_cast<Clock::duration>(-m_balance / share)
        : Clock::duration::zero();
    if (const auto found = m_answered.find(connection); found != m_answered.end())
        wait = std::max(wait, found->second + perConnection - now);
    return wait;
}

void StatusBudget::Charge(const std::string & connection, Clock::time_point now, Clock::duration spent)
{
    Fill(now);
    m_balance -= spent;
    m_answered[connection] = now;
    if (m_answered.size() < m_pruneAt)
        return;
    // An entry older than the interval refuses nothing; pruning only when the table has doubled keeps
    // the work per answer constant.
    for (auto entry = m_answered.begin(); entry != m_answered.end();)
        entry = now - entry->second >= perConnection ? m_answered.erase(entry) : std::next(entry);
    m_pruneAt = std::max(s_fewConnections, 2 * m_answered.size());
}

void StatusBudget::Fill(Clock::time_point now)
{
    if (now <= m_filled)
        return;
    m_balance = std::min<Clock::duration>(
        burst, m_balance + std::chrono::duration_cast<Clock::duration>((now - m_filled) * share));
    m_filled = now;
}

} // namespace Kelstra::Tandrel::Routing
