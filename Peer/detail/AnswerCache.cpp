#include "Peer/detail/AnswerCache.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

namespace Kelstra::Tandrel::Peer {

namespace {

// What a call held costs beyond its texts' buffers: its slot, its bucket, its place in the order.
constexpr std::size_t entryOverhead = 128;
constexpr std::uint32_t chunkBits = 10;
constexpr std::uint32_t chunkSize = std::uint32_t{1} << chunkBits;
constexpr std::uint32_t noSlot = std::numeric_limits<std::uint32_t>::max();
// A free slot keeps the buffers of its texts up to these sizes for the next call; a larger answer is
// rare and would hold its memory for as long as the slot is free.
constexpr std::size_t keptAnswerBuffer = 4096;
constexpr std::size_t keptKeyBuffer = 512;

// The heap bytes a text holds: none while it fits in the string itself.
std::size_t HeapBytes(const std::string & text)
{
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

// A finalizer whose every output bit depends on every input bit.
std::uint64_t Scramble(std::uint64_t value)
{
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9ULL;
    value ^= value >> 27;
    value *= 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

// Keyed with a seed drawn once per process, so that no caller can know which ids collide.
std::uint64_t SeededHash(std::string_view key)
{
    static const std::uint64_t seed = [] {
        std::random_device device;
        return static_cast<std::uint64_t>(device()) << 32 ^ device();
    }();
    std::uint64_t hash = seed ^ key.size();
    std::size_t at = 0;
    for (; at + 8 <= key.size(); at += 8)
    {
        std::uint64_t word = 0;
        std::memcpy(&word, key.data() + at, sizeof word);
        hash = Scramble(hash ^ word);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, key.data() + at, key.size() - at);
    return Scramble(hash ^ tail ^ seed);
}

} // namespace

struct AnswerCache::Slot : Entry
{
    std::string key;
    std::uint32_t tag = 0;
    std::uint32_t index = 0;
    // The next answered call, or the next free slot.
    std::uint32_t next = noSlot;
    Clock::time_point since;
};

AnswerCache::AnswerCache(const Limits & limits, Hash hash)
    : m_limits(limits)
    , m_hash(hash != nullptr ? hash : SeededHash)
    , m_oldest(noSlot)
    , m_newest(noSlot)
    , m_free(noSlot)
{
    // Buckets for twice the entries it may hold (up to a million, 16 MiB of buckets): growing the table
    // would stall the call that causes it while tens of thousands of entries move.
    std::size_t buckets = 16;
    while (buckets < 2 * std::min<std::size_t>(m_limits.entries, std::size_t{1} << 20))
        buckets *= 2;
    m_buckets.resize(buckets);
}

AnswerCache::~AnswerCache() = default;

AnswerCache::Slot & AnswerCache::SlotAt(std::uint32_t index) const
{
    return m_chunks[index >> chunkBits][index & (chunkSize - 1)];
}

std::uint32_t AnswerCache::NewSlot()
{
    if (m_free != noSlot)
    {
        const std::uint32_t index = m_free;
        Slot & slot = SlotAt(index);
        m_free = slot.next;
        m_spareBytes -= HeapBytes(slot.key) + HeapBytes(slot.answer);
        return index;
    }
    if (m_slots == noSlot)
        throw std::length_error("AnswerCache: no slot is left for another call");
    if ((m_slots & (chunkSize - 1)) == 0)
        m_chunks.push_back(std::make_unique<Slot[]>(chunkSize));
    SlotAt(m_slots).index = m_slots;
    return m_slots++;
}

AnswerCache::Lookup AnswerCache::Take(std::string_view caller, std::string_view id, Clock::time_point now)
{
    Forget(now);
    // The caller's length first: a name may hold any byte, so no separator could tell where it ends.
    const auto length = static_cast<std::uint32_t>(caller.size());
    m_key.assign(reinterpret_cast<const char *>(&length), sizeof length);
    m_key.append(caller).append(id);
    const auto tag = static_cast<std::uint32_t>(m_hash(m_key) >> 32);
    const std::size_t mask = m_buckets.size() - 1;
    std::size_t at = Home(tag);
    for (; m_buckets[at].slot != 0; at = (at + 1) & mask)
    {
        if (m_buckets[at].tag != tag)
            continue;
        Slot & slot = SlotAt(m_buckets[at].slot - 1);
        if (slot.key == m_key)
            return Lookup{slot.answered ? Seen::Answered : Seen::Running, &slot};
    }
    const std::uint32_t index = NewSlot();
    Slot & slot = SlotAt(index);
    slot.key = m_key;
    slot.tag = tag;
    slot.answer.clear();
    slot.answered = slot.sending = false;
    slot.next = noSlot;
    m_buckets[at] = Bucket{index + 1, tag};
    ++m_used;
    m_bytes += HeapBytes(slot.key) + HeapBytes(slot.answer) + entryOverhead;
    if (m_used > m_buckets.size() / 2)
        Grow();
    return Lookup{Seen::New, &slot};
}

AnswerCache::Entry & AnswerCache::Answered(Handle call, std::string && answer, Clock::time_point now)
{
    auto & slot = static_cast<Slot &>(*call);
    m_bytes -= HeapBytes(slot.answer);
    // Into the slot's own buffer when it is large enough, else the text's buffer is the slot's now.
    if (slot.answer.capacity() >= answer.size())
        slot.answer.assign(answer);
    else
        slot.answer.swap(answer);
    m_bytes += HeapBytes(slot.answer);
    slot.answered = true;
    slot.since = now;
    // Forgotten by the next look-up, not here: the caller sends the answer from the entry first.
    if (m_newest == noSlot)
        m_oldest = slot.index;
    else
        SlotAt(m_newest).next = slot.index;
    m_newest = slot.index;
    return slot;
}

void AnswerCache::Forget(Clock::time_point now)
{
    while (m_oldest != noSlot)
    {
        const Slot & oldest = SlotAt(m_oldest);
        if (oldest.sending)
            break;
        const bool expired = now - oldest.since >= m_limits.keep;
        if (!expired && m_used <= m_limits.entries && m_bytes <= m_limits.bytes)
            break;
        if (!expired)
            ++m_evictions;
        const std::uint32_t index = m_oldest;
        m_oldest = oldest.next;
        if (m_oldest == noSlot)
            m_newest = noSlot;
        Remove(index);
    }
    if (m_spareBytes > 0 && m_bytes + m_spareBytes > m_limits.bytes)
        ReleaseSpareBuffers();
}

void AnswerCache::Remove(std::uint32_t index)
{
    Slot & slot = SlotAt(index);
    m_bytes -= HeapBytes(slot.key) + HeapBytes(slot.answer) + entryOverhead;
    --m_used;
    const std::size_t mask = m_buckets.size() - 1;
    std::size_t hole = Home(slot.tag);
    while (m_buckets[hole].slot != index + 1)
        hole = (hole + 1) & mask;
    // Backward shift: the entries after the hole that may move up their chain close it, so that no
    // chain has a gap and no bucket needs a mark of its own.
    for (std::size_t at = (hole + 1) & mask; m_buckets[at].slot != 0; at = (at + 1) & mask)
    {
        if (((at - Home(m_buckets[at].tag)) & mask) >= ((at - hole) & mask))
        {
            m_buckets[hole] = m_buckets[at];
            hole = at;
        }
    }
    m_buckets[hole] = Bucket{};
    if (slot.answer.capacity() > keptAnswerBuffer)
        std::string().swap(slot.answer);
    if (slot.key.capacity() > keptKeyBuffer)
        std::string().swap(slot.key);
    m_spareBytes += HeapBytes(slot.key) + HeapBytes(slot.answer);
    slot.next = m_free;
    m_free = index;
}

// Free slots' buffers count against the bytes too: beyond them, they go.
void AnswerCache::ReleaseSpareBuffers()
{
    for (std::uint32_t index = m_free; index != noSlot; index = SlotAt(index).next)
    {
        Slot & slot = SlotAt(index);
        std::string().swap(slot.key);
        std::string().swap(slot.answer);
    }
    m_spareBytes = 0;
}

// Only when more calls run or wait than the entries' bound (their buckets were made up front).
void AnswerCache::Grow()
{
    std::vector<Bucket> buckets(m_buckets.size() * 2);
    m_buckets.swap(buckets);
    const std::size_t mask = m_buckets.size() - 1;
    for (const Bucket & bucket : buckets)
    {
        if (bucket.slot == 0)
            continue;
        std::size_t at = Home(bucket.tag);
        while (m_buckets[at].slot != 0)
            at = (at + 1) & mask;
        m_buckets[at] = bucket;
    }
}

} // namespace Kelstra::Tandrel::Peer
