#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

namespace Kelstra::Tandrel::Tools {

// A hash of the short texts that the router looks up for every message it handles (routing ids,
// member names), inline: at most two loads and a multiply-xorshift mix. The standard library's hash of
// a string is a loop in a call, and because it is marked slow, its hash tables compare the key with
// every entry instead of hashing while they hold 20 or fewer; this one is not marked, so they hash.
// Texts longer than 16 bytes are hashed as usual.
struct ShortTextHash
{
    // Not noexcept on purpose: libstdc++'s tables keep the hash of each entry beside it only for a
    // hash that may throw, and without it they hash the entries again as they walk a bucket.
    std::size_t operator()(std::string_view text) const
    {
        const std::size_t size = text.size();
        if (size > 16)
            return std::hash<std::string_view>{}(text);
        const char * bytes = text.data();
        // Two pieces that overlap cover every byte, so texts of one size differ in their pieces.
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        if (size >= 8)
        {
            std::memcpy(&first, bytes, 8);
            std::memcpy(&last, bytes + size - 8, 8);
        }
        else if (size >= 4)
        {
            std::uint32_t low = 0;
            std::uint32_t high = 0;
            std::memcpy(&low, bytes, 4);
            std::memcpy(&high, bytes + size - 4, 4);
            first = low;
            last = high;
        }
        else if (size > 0)
            first = static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[0])) |
                static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[size / 2])) << 8 |
                static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[size - 1])) << 16;
        return static_cast<std::size_t>(Mix(first ^ Mix(last + size)));
    }

private:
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

} // namespace Kelstra::Tandrel::Tools
