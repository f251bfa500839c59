#pragma once

#include "IPC/Version/ApiVersion.h"
#include "Protocol/detail/ShortText.h"
#include "Router/detail/QueueBudget.h"
#include "Router/detail/ShortTextHash.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Kelstra::Tandrel::Routing {

// The router's members: each name belongs to one connection (the routing frame ZeroMQ puts in front of
// what the connection sends) and each connection holds at most one name. A member is found by its
// connection or by its name in one hash lookup, however many there are; the listings are sorted when
// asked for. A member's address stays the same while it is registered. A member named GROUP#INSTANCE
// is an instance of the group GROUP, and the instances of a group are found by its name.
class MemberRegistry
{
public:
    using Clock = std::chrono::steady_clock;

    struct Member
    {
        std::string name;
        std::string connection;
        std::vector<ApiVersion> versions;
        Clock::time_point lastSeen;
        // Since when nothing could be queued for the member, and how many bytes then waited for it;
        // empty while its queue takes messages or drains.
        std::optional<Clock::time_point> fullSince;
        std::size_t queuedWhenFull = 0;
        // Messages for the member that could not be queued.
        std::uint64_t droppedSends = 0;
        // The budget's account of the member's connection, set by the owner of the budget.
        std::shared_ptr<QueueBudget::Account> queue{};
        // The CURVE key the connection registered with (its User-Id); empty without CURVE.
        std::string key{};
        // The connection's socket descriptor and the number of its accept (see ConnectionEvents), when
        // tied to it: the member is removed when that connection closes.
        int descriptor = -1;
        std::uint64_t accept = 0;
        // An instance of a group that is stopping: it takes the group's calls only when no other does.
        bool leaving = false;
    };

    // The instances of a group, in the order they registered, and where the turn of equals is.
    struct Group
    {
        std::string name;
        std::vector<Member *> instances;
        std::size_t turn = 0;
    };

    // removed is shown every member just before it is removed, whichever way it goes.
    explicit MemberRegistry(std::function<void(const Member &)> removed = {});

    // Registers name on connection with the versions it announced, replacing whatever registration
    // the name had; a name the connection held before is released.
    Member & Register(const std::string & name, const std::string & connection, std::vector<ApiVersion> versions,
                      Clock::time_point now);
    const Member * FindByName(std::string_view name) const;
    Member * FindByName(std::string_view name);
    // The group of that name, or null when no instance of it is registered.
    Group * FindGroup(std::string_view name);
    const Member * FindByConnection(const std::string & connection) const;
    Member * FindByConnection(const std::string & connection);
    std::size_t Size() const noexcept { return m_byConnection.size(); }
    // Notes that the connection's member was heard from; returns it, or nothing for a connection
    // that holds no name.
    Member * Touch(const std::string & connection, Clock::time_point now);
    // Notes whether a message could be queued for the member, with the bytes waiting.
    static void NoteQueue(Member & member, bool full, std::size_t queued, Clock::time_point now);
    // Removes the connection's member, if it has one; returns its name.
    std::optional<std::string> RemoveConnection(const std::string & connection);
    // Ties the member to the connection accepted as accept on descriptor.
    void Tie(Member & member, int descriptor, std::uint64_t accept);
    // Removes the members tied to the connection accepted as accept on descriptor; returns the names
    // and connections they had.
    std::vector<std::pair<std::string, std::string>> RemoveClosed(int descriptor, std::uint64_t accept);
    // Removes every member for which drop is true (drop may update the member it is shown); returns
    // their names, sorted.
    std::vector<std::string> RemoveWhere(const std::function<bool(Member &)> & drop);
    // The names, sorted.
    std::vector<std::string> Names() const;
    // A count of the registrations and removals so far: the names are the same while it is.
    std::uint64_t Changes() const noexcept { return m_changes; }
    // Shows the members, in the order of their names: every one, or the first limit of them.
    void ForEach(const std::function<void(const Member &)> & show, std::size_t limit = SIZE_MAX) const;

private:
    void Untie(const Member & member);
    // Takes the member out of the indexes other than m_byConnection, before it is erased there.
    void Unindex(const Member & member);

    std::unordered_map<std::string, Member, ShortTextHash, Protocol::ShortTextEqual> m_byConnection;
    // Views of the names held by the members above.
    std::unordered_map<std::string_view, Member *, ShortTextHash, Protocol::ShortTextEqual> m_byName;
    // The tied members by descriptor. Two share one when a peer's Hello was read after its connection
    // had closed and another had taken the descriptor: both go when that one closes.
    std::unordered_multimap<int, Member *> m_byDescriptor;
    // By the group's own name, which the key views.
    std::unordered_map<std::string_view, std::unique_ptr<Group>, ShortTextHash, Protocol::ShortTextEqual> m_groups;
    std::function<void(const Member &)> m_removed;
    std::uint64_t m_changes = 0;
};

} // namespace Kelstra::Tandrel::Routing
