#include "Router/detail/OutstandingCalls.h"

#include <utility>

namespace Kelstra::Tandrel::Routing {

OutstandingCalls::OutstandingCalls(const Limits & limits)
    : m_limits(limits)
{
}

std::string OutstandingCalls::Key(std::string_view caller, std::string_view id)
{
    std::string key = std::to_string(caller.size());
    key += ':';
    key += caller;
    key += id;
    return key;
}

bool OutstandingCalls::Hold(const std::string & instance, Call call)
{
    if (m_size >= m_limits.total)
        return false;
    std::unordered_map<std::string, Call> & calls = m_byInstance[instance];
    if (calls.size() >= m_limits.perInstance)
        return false;
    std::string key = Key(call.caller, call.id);
    if (!calls.emplace(std::move(key), std::move(call)).second)
        return false;
    ++m_size;
    return true;
}

void OutstandingCalls::Answered(const std::string & instance, std::string_view caller, std::string_view id)
{
    const auto found = m_byInstance.find(instance);
    if (found == m_byInstance.end())
        return;
    m_size -= found->second.erase(Key(caller, id));
    if (found->second.empty())
        m_byInstance.erase(found);
}

std::vector<OutstandingCalls::Call> OutstandingCalls::TakeAll(const std::string & instance)
{
    std::vector<Call> taken;
    const auto found = m_byInstance.find(instance);
    if (found == m_byInstance.end())
        return taken;
    taken.reserve(found->second.size());
    for (auto & [key, call] : found->second)
        taken.push_back(std::move(call));
    m_size -= taken.size();
    m_byInstance.erase(found);
    return taken;
}

std::size_t OutstandingCalls::Expire(Clock::time_point now)
{
    std::size_t expired = 0;
    for (auto instance = m_byInstance.begin(); instance != m_byInstance.end();)
    {
        std::unordered_map<std::string, Call> & calls = instance->second;
        for (auto call = calls.begin(); call != calls.end();)
            if (now - call->second.since > m_limits.keep)
            {
                call = calls.erase(call);
                ++expired;
            }
            else
                ++call;
        instance = calls.empty() ? m_byInstance.erase(instance) : std::next(instance);
    }
    m_size -= expired;
    return expired;
}

std::size_t OutstandingCalls::Count(const std::string & instance) const
{
    const auto found = m_byInstance.find(instance);
    return found != m_byInstance.end() ? found->second.size() : 0;
}

} // namespace Kelstra::Tandrel::Routing
