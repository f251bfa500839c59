#include "Router/detail/MemberRegistry.h"

#include "Protocol/MemberName.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace Kelstra::Tandrel::Routing {

MemberRegistry::MemberRegistry(std::function<void(const Member &)> removed)
    : m_removed(std::move(removed))
{
}

MemberRegistry::Member & MemberRegistry::Register(const std::string & name, const std::string & connection,
                                                  std::vector<ApiVersion> versions, Clock::time_point now)
{
    RemoveConnection(connection);
    if (const Member * holder = FindByName(name))
        RemoveConnection(holder->connection);
    Member & member = m_byConnection
                          .emplace(connection, Member{name, connection, std::move(versions), now, std::nullopt})
                          .first->second;
    m_byName.emplace(member.name, &member);
    if (const std::optional<std::string_view> group = Protocol::MemberName::GroupOf(member.name))
    {
        auto found = m_groups.find(*group);
        if (found == m_groups.end())
        {
            auto made = std::make_unique<Group>();
            made->name = std::string(*group);
            found = m_groups.emplace(made->name, std::move(made)).first;
        }
        found->second->instances.push_back(&member);
    }
    ++m_changes;
    return member;
}

MemberRegistry::Group * MemberRegistry::FindGroup(std::string_view name)
{
    const auto found = m_groups.find(name);
    return found != m_groups.end() ? found->second.get() : nullptr;
}

void MemberRegistry::Unindex(const Member & member)
{
    if (m_removed)
        m_removed(member);
    Untie(member);
    // The name index views the member's name, so it goes before the name does.
    m_byName.erase(member.name);
    if (const std::optional<std::string_view> group = Protocol::MemberName::GroupOf(member.name))
        if (const auto found = m_groups.find(*group); found != m_groups.end())
        {
            std::vector<Member *> & instances = found->second->instances;
            instances.erase(std::remove(instances.begin(), instances.end(), &member), instances.end());
            if (instances.empty())
                m_groups.erase(found);
        }
}

const MemberRegistry::Member * MemberRegistry::FindByName(std::string_view name) const
{
    const auto found = m_byName.find(name);
    return found != m_byName.end() ? found->second : nullptr;
}

MemberRegistry::Member * MemberRegistry::FindByName(std::string_view name)
{
    const auto found = m_byName.find(name);
    return found != m_byName.end() ? found->second : nullptr;
}

const MemberRegistry::Member * MemberRegistry::FindByConnection(const std::string & connection) const
{
    const auto found = m_byConnection.find(connection);
    return found != m_byConnection.end() ? &found->second : nullptr;
}

MemberRegistry::Member * MemberRegistry::FindByConnection(const std::string & connection)
{
    const auto found = m_byConnection.find(connection);
    return found != m_byConnection.end() ? &found->second : nullptr;
}

MemberRegistry::Member * MemberRegistry::Touch(const std::string & connection, Clock::time_point now)
{
    Member * member = FindByConnection(connection);
    if (member != nullptr)
        member->lastSeen = now;
    return member;
}

void MemberRegistry::NoteQueue(Member & member, bool full, std::size_t queued, Clock::time_point now)
{
    if (!full)
    {
        member.fullSince.reset();
        return;
    }
    ++member.droppedSends;
    if (!member.fullSince)
    {
        member.fullSince = now;
        member.queuedWhenFull = queued;
    }
}

std::optional<std::string> MemberRegistry::RemoveConnection(const std::string & connection)
{
    const auto found = m_byConnection.find(connection);
    if (found == m_byConnection.end())
        return std::nullopt;
    Unindex(found->second);
    std::string name = std::move(found->second.name);
    m_byConnection.erase(found);
    ++m_changes;
    return name;
}

void MemberRegistry::Tie(Member & member, int descriptor, std::uint64_t accept)
{
    Untie(member);
    member.descriptor = descriptor;
    member.accept = accept;
    m_byDescriptor.emplace(descriptor, &member);
}

std::vector<std::pair<std::string, std::string>> MemberRegistry::RemoveClosed(int descriptor, std::uint64_t accept)
{
    std::vector<std::string> connections;
    const auto tied = m_byDescriptor.equal_range(descriptor);
    for (auto entry = tied.first; entry != tied.second; ++entry)
        if (entry->second->accept == accept)
            connections.push_back(entry->second->connection);
    std::vector<std::pair<std::string, std::string>> removed;
    for (std::string & connection : connections)
        if (std::optional<std::string> name = RemoveConnection(connection))
            removed.emplace_back(std::move(*name), std::move(connection));
    return removed;
}

void MemberRegistry::Untie(const Member & member)
{
    if (member.descriptor < 0)
        return;
    const auto tied = m_byDescriptor.equal_range(member.descriptor);
    for (auto entry = tied.first; entry != tied.second; ++entry)
        if (entry->second == &member)
        {
            m_byDescriptor.erase(entry);
            return;
        }
}

std::vector<std::string> MemberRegistry::RemoveWhere(const std::function<bool(Member &)> & drop)
{
    std::vector<std::string> removed;
    for (auto member = m_byConnection.begin(); member != m_byConnection.end();)
    {
        if (drop(member->second))
        {
            Unindex(member->second);
            removed.push_back(std::move(member->second.name));
            member = m_byConnection.erase(member);
            ++m_changes;
        }
        else
            ++member;
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

std::vector<std::string> MemberRegistry::Names() const
{
    std::vector<std::string> names;
    names.reserve(m_byName.size());
    for (const auto & entry : m_byName)
        names.emplace_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

void MemberRegistry::ForEach(const std::function<void(const Member &)> & show, std::size_t limit) const
{
    std::vector<const Member *> members;
    members.reserve(m_byName.size());
    for (const auto & entry : m_byName)
        members.push_back(entry.second);
    const auto byName = [](const Member * left, const Member * right) { return left->name < right->name; };
    // The first ones found in linear time, so that a few of very many cost no sort of them all.
    if (limit < members.size())
    {
        std::nth_element(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(limit), members.end(), byName);
        members.resize(limit);
    }
    std::sort(members.begin(), members.end(), byName);
    for (const Member * member : members)
        show(*member);
}

} // namespace Kelstra::Tandrel::Routing
