#pragma once

#include "IPC/Version/ApiVersion.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Kelstra::Tandrel::Routing {

// The calls that the router forwarded to instances of groups and that are not answered yet, by
// instance: how many each one holds (the balance of a group goes by it), and the calls to answer for
// an instance that is lost. A call is held from its forwarding until the instance sends a task with
// its id to its caller, or until it is older than Limits::keep. Beyond Limits::perInstance calls of
// one instance or Limits::total of all, calls are not held (they are still forwarded). Used by the
// router's thread only.
class OutstandingCalls
{
public:
    using Clock = std::chrono::steady_clock;

    struct Limits
    {
        std::size_t perInstance = 0;
        std::size_t total = 0;
        Clock::duration keep{};
    };

    // What the router needs to answer a call for its instance.
    struct Call
    {
        // The caller's connection, name and the call's id and version.
        std::string connection;
        std::string caller;
        std::string id;
        ApiVersion version{0, 0, 0, 0, std::string()};
        Clock::time_point since;
    };

    explicit OutstandingCalls(const Limits & limits);

    // Holds call for the instance on connection instance; false when a bound kept it out, or when the
    // instance holds a call of that caller and id already.
    bool Hold(const std::string & instance, Call call);
    // The instance sent a task with id to caller: the call it answers, if held, is no longer.
    void Answered(const std::string & instance, std::string_view caller, std::string_view id);
    // Takes every call the instance holds (the instance is lost).
    std::vector<Call> TakeAll(const std::string & instance);
    // Forgets the calls older than the keep time; returns how many.
    std::size_t Expire(Clock::time_point now);
    std::size_t Count(const std::string & instance) const;
    std::size_t Size() const noexcept { return m_size; }

private:
    // A call's key within its instance: the caller's length, the caller and the id, so that no two
    // pairs make one key.
    static std::string Key(std::string_view caller, std::string_view id);

    Limits m_limits;
    std::unordered_map<std::string, std::unordered_map<std::string, Call>> m_byInstance;
    std::size_t m_size = 0;
};

} // namespace Kelstra::Tandrel::Routing
