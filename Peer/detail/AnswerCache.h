#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace Kelstra::Tandrel::Peer {

// What a service remembers of the calls it took, so that a call sent again (the client sends a call
// once more when its connection dropped while the call was out) runs at most once: by caller and id,
// whether the call is still running or waiting, and the text of the answer it was given.
//
// Answers are kept for Limits::keep after they went out, then forgotten, oldest first; while more
// than Limits::entries calls or Limits::bytes are held, the oldest answers go sooner, and each is
// counted (Evictions), since a resend of it would run again. Calls still running or waiting, and an
// answer while it is being sent, are never forgotten: their number is bounded by what the service
// holds. Not thread-safe: the service's lock
// guards it.
class AnswerCache
{
public:
    using Clock = std::chrono::steady_clock;

    struct Limits
    {
        std::size_t entries = 0;
        std::size_t bytes = 0;
        Clock::duration keep{};
    };

    struct Entry
    {
        std::string answer;
        bool answered = false;
        // Set while its answer is being sent: the send may take input in, whose look-ups must not
        // forget this entry under it.
        bool sending = false;
    };
    using Entries = std::unordered_map<std::string, Entry>;
    // A call's place in the cache: pointers to a map's elements, unlike its iterators, survive a rehash.
    using Handle = Entries::value_type *;

    enum class Seen
    {
        // Not seen before: it is now remembered as running, until Answered.
        New,
        // Taken before and not answered yet: its answer goes out when it is ready.
        Running,
        // Answered before: Entry::answer is what it was answered (empty for a call that asked for none).
        Answered,
    };

    struct Lookup
    {
        Seen seen = Seen::New;
        // Stays valid while the call runs, and until the next Take or Answered once it was answered.
        Handle call = nullptr;
    };

    explicit AnswerCache(const Limits & limits);

    Lookup Take(const std::string & caller, const std::string & id, Clock::time_point now);
    // The call (Seen::New) was answered with answer, which is now kept for a resend; returns its entry,
    // which stays until the next Take (and while Entry::sending is set).
    Entry & Answered(Handle call, std::string answer, Clock::time_point now);

    std::uint64_t Evictions() const noexcept { return m_evictions; }
    std::size_t Size() const noexcept { return m_entries.size(); }

private:
    struct Kept
    {
        Clock::time_point since;
        Handle call;
    };

    void Forget(Clock::time_point now);

    Limits m_limits;
    Entries m_entries;
    // The answered entries, in the order of their answers: the ones to forget first come first.
    std::deque<Kept> m_kept;
    std::size_t m_bytes = 0;
    std::uint64_t m_evictions = 0;
};

} // namespace Kelstra::Tandrel::Peer
