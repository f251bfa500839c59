#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Kelstra::Tandrel::Peer {

// What a service remembers of the calls it took, so that a call sent again (the client sends a call
// once more when its connection dropped while the call was out) runs at most once: by caller and id,
// whether the call is still running or waiting, and the text of the answer it was given.
//
// Answers are kept for Limits::keep after they went out, then forgotten, oldest first; while more
// than Limits::entries calls or Limits::bytes are held, the oldest answers go sooner, and each is
// counted (Evictions), since a resend of it would run again. Calls still running or waiting, and an
// answer while it is being sent, are never forgotten: their number is bounded by what the service
// holds.
//
// The calls live in slots that are used again once their answers are forgotten, each keeping the
// buffers of its texts, and are found through an open-addressing table of slot numbers under a seeded
// hash of caller and id (a caller picks its ids, and must not be able to pick ones that all collide):
// once the cache holds as many calls as it will, taking and answering a call allocates nothing and
// forgetting one frees nothing (but an answer's buffer beyond 4 KiB), so a service's call does not wait
// on the allocator for the cache, nor free memory it has not touched for a minute. The bytes counted are
// the buffers held, those of free slots included. Not thread-safe: the service's lock guards it.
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
    // A call's place in the cache: an entry stays where it is while the cache grows.
    using Handle = Entry *;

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

    // The hash of a key (the caller's length, the caller and the id); tests give one that collides.
    using Hash = std::uint64_t (*)(std::string_view key);

    explicit AnswerCache(const Limits & limits, Hash hash = nullptr);
    ~AnswerCache();
    AnswerCache(const AnswerCache &) = delete;
    AnswerCache & operator=(const AnswerCache &) = delete;

    Lookup Take(std::string_view caller, std::string_view id, Clock::time_point now);
    // The call (Seen::New) was answered with answer, which is now kept for a resend; returns its entry,
    // which stays until the next Take (and while Entry::sending is set). answer is left with what the
    // slot held before, or as it was.
    Entry & Answered(Handle call, std::string && answer, Clock::time_point now);

    std::uint64_t Evictions() const noexcept { return m_evictions; }
    std::size_t Size() const noexcept { return m_used; }
    // The bytes held: the texts' buffers of every slot and the bookkeeping of the calls held.
    std::size_t Bytes() const noexcept { return m_bytes + m_spareBytes; }

private:
    struct Slot;
    struct Bucket
    {
        // The slot's number plus one; 0 for an empty bucket.
        std::uint32_t slot = 0;
        // The hash's upper half: where the bucket's chain starts (its low bits), and a first test of a key.
        std::uint32_t tag = 0;
    };

    Slot & SlotAt(std::uint32_t index) const;
    std::uint32_t NewSlot();
    void Forget(Clock::time_point now);
    void Remove(std::uint32_t index);
    void ReleaseSpareBuffers();
    void Grow();
    std::size_t Home(std::uint32_t tag) const noexcept { return tag & (m_buckets.size() - 1); }

    Limits m_limits;
    Hash m_hash;
    std::vector<Bucket> m_buckets;
    // Slots in chunks of a fixed size, so that none moves as more are made.
    std::vector<std::unique_ptr<Slot[]>> m_chunks;
    std::uint32_t m_slots = 0;
    std::size_t m_used = 0;
    // The answered calls in the order of their answers, linked through their slots: the ones to forget
    // first come first. The free slots are linked the same way.
    std::uint32_t m_oldest;
    std::uint32_t m_newest;
    std::uint32_t m_free;
    // The key of the latest look-up, built here so that a look-up allocates nothing.
    std::string m_key;
    // What the calls held cost, and the buffers kept by free slots.
    std::size_t m_bytes = 0;
    std::size_t m_spareBytes = 0;
    std::uint64_t m_evictions = 0;
};

} // namespace Kelstra::Tandrel::Peer
