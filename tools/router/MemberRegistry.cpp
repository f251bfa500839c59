#include "router/MemberRegistry.h"

#include <cstddef>
#include <utility>

namespace Kelstra::Tandrel::Tools {

void MemberRegistry::Register(const std::string & name, const std::string & connection,
                              std::vector<ApiVersion> versions, Clock::time_point now)
{
    RemoveConnection(connection);
    const auto existing = m_byName.find(name);
    if (existing != m_byName.end())
    {
        m_nameByConnection.erase(existing->second.connection);
        m_byName.erase(existing);
    }
    m_byName.emplace(name, Member{name, connection, std::move(versions), now, std::nullopt});
    m_nameByConnection.emplace(connection, name);
}

const MemberRegistry::Member * MemberRegistry::FindByName(std::string_view name) const
{
    const auto found = m_byName.find(name);
    return found != m_byName.end() ? &found->second : nullptr;
}

const MemberRegistry::Member * MemberRegistry::FindByConnection(const std::string & connection) const
{
    const auto found = m_nameByConnection.find(connection);
    return found != m_nameByConnection.end() ? FindByName(found->second) : nullptr;
}

MemberRegistry::Member * MemberRegistry::Find(const std::string & connection)
{
    const auto found = m_nameByConnection.find(connection);
    return found != m_nameByConnection.end() ? &m_byName.at(found->second) : nullptr;
}

const MemberRegistry::Member * MemberRegistry::Touch(const std::string & connection, Clock::time_point now)
{
    Member * member = Find(connection);
    if (member != nullptr)
        member->lastSeen = now;
    return member;
}

void MemberRegistry::NoteQueue(const std::string & connection, bool full, std::size_t queued, Clock::time_point now)
{
    Member * member = Find(connection);
    if (member == nullptr)
        return;
    if (!full)
    {
        member->fullSince.reset();
        return;
    }
    ++member->droppedSends;
    if (!member->fullSince)
    {
        member->fullSince = now;
        member->queuedWhenFull = queued;
    }
}

std::optional<std::string> MemberRegistry::RemoveConnection(const std::string & connection)
{
    const auto found = m_nameByConnection.find(connection);
    if (found == m_nameByConnection.end())
        return std::nullopt;
    std::string name = found->second;
    m_byName.erase(name);
    m_nameByConnection.erase(found);
    return name;
}

std::vector<std::string> MemberRegistry::RemoveWhere(const std::function<bool(Member &)> & drop)
{
    std::vector<std::string> removed;
    for (auto member = m_byName.begin(); member != m_byName.end();)
    {
        if (drop(member->second))
        {
            removed.push_back(member->first);
            m_nameByConnection.erase(member->second.connection);
            member = m_byName.erase(member);
        }
        else
            ++member;
    }
    return removed;
}

std::vector<std::string> MemberRegistry::Names() const
{
    std::vector<std::string> names;
    names.reserve(m_byName.size());
    for (const auto & entry : m_byName)
        names.push_back(entry.first);
    return names;
}

void MemberRegistry::ForEach(const std::function<void(const Member &)> & show) const
{
    for (const auto & entry : m_byName)
        show(entry.second);
}

} // namespace Kelstra::Tandrel::Tools
