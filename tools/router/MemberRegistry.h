#pragma once

#include "IPC/Version/ApiVersion.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Kelstra::Tandrel::Tools {

// The router's members: each name belongs to one connection (the routing frame ZeroMQ puts in front of
// what the connection sends) and each connection holds at most one name.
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
    };

    // Registers name on connection with the versions it announced. Returns the name's former
    // connection when another connection held it; a name the connection held before is released.
    std::optional<std::string> Register(const std::string & name, const std::string & connection,
                                        std::vector<ApiVersion> versions, Clock::time_point now);
    const Member * FindByName(const std::string & name) const;
    const Member * FindByConnection(const std::string & connection) const;
    // Notes that the connection's member was heard from.
    void Touch(const std::string & connection, Clock::time_point now);
    // Removes the connection's member, if it has one; returns its name.
    std::optional<std::string> RemoveConnection(const std::string & connection);
    // Removes every member last heard from before now - silence; returns their names.
    std::vector<std::string> RemoveSilent(Clock::time_point now, Clock::duration silence);
    // The names, sorted.
    std::vector<std::string> Names() const;

private:
    std::map<std::string, Member> m_byName;
    std::unordered_map<std::string, std::string> m_nameByConnection;
};

} // namespace Kelstra::Tandrel::Tools
