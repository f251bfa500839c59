#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>

namespace Kelstra::Tandrel::Routing {

// A hash of the texts that the router looks up for every message it handles (routing ids, member
// names), inline and cheap for short texts: 8 bytes at a time, each through a multiply-xorshift mix.
// Peers choose those texts, so the hash is keyed with a seed drawn once per process: without one, a
// peer could pick names or routing ids that all fall into one bucket and make every lookup walk them.
// The standard library's hash is neither keyed nor cheap here: it is a loop in a call, and because it
// is marked slow, its tables compare the key with every entry instead of hashing while they hold 20
// or fewer.
struct ShortTextHash
{
    // Not noexcept on purpose: libstdc++'s tables keep the hash of each entry beside it only for a
    // hash that may throw, and without it they hash the entries again as they walk a bucket.
    std::size_t operator()(std::string_view text) const
    {
        const std::size_t size = text.size();
        const char * bytes = text.data();
        std::uint64_t hash = Seed() + size;
        if (size >= 8)
        {
            // The last word overlaps the one before, so every byte is covered without a tail.
            for (std::size_t at = 0; at + 8 < size; at += 8)
                hash = Mix(hash ^ Load<std::uint64_t>(bytes + at));
            return static_cast<std::size_t>(Mix(hash ^ Load<std::uint64_t>(bytes + size - 8)));
        }
        std::uint64_t word = 0;
        if (size >= 4)
            word = Load<std::uint32_t>(bytes) | static_cast<std::uint64_t>(Load<std::uint32_t>(bytes + size - 4)) << 32;
        else if (size > 0)
            word = static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[0])) |
                static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[size / 2])) << 8 |
                static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[size - 1])) << 16;
        return static_cast<std::size_t>(Mix(hash ^ word));
    }

private:
    template <typename Word>
    static Word Load(const char * bytes) noexcept
    {
        Word word;
        std::memcpy(&word, bytes, sizeof(word));
        return word;
    }

    static std::uint64_t Seed()
    {
        static const std::uint64_t seed = [] {
            std::random_device device;
            return static_cast<std::uint64_t>(device()) << 32 ^ device();
        }();
        return seed;
    }

    // A finalizer whose every output bit depends on every input bit.
    static std::uint64_t Mix(std::uint64_t value) noexcept
    {
        value ^= value >> 33;
        value *= 0xff51afd7ed558ccdULL;
        value ^= value >> 33;
        value *= 0xc4ceb9fe1a85ec53ULL;
        return value ^ (value >> 33);
    }
};

} // namespace Kelstra::Tandrel::Routing
