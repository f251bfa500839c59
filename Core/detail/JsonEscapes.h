#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Whether a text needs escapes in JSON, for the writer's fast path. Inline: every key and text of a
// tree that is written passes through here. Used by the JSON writer, not installed.
namespace Kelstra::Core::JsonEscapes {

#if defined(__SSE2__)
inline bool BlockNeedsEscapes(const char * bytes) noexcept
{
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    const __m128i lastControl = _mm_set1_epi8(0x1f);
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, lastControl), lastControl);
    const __m128i quote = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
    return _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))) != 0;
}
#endif

inline bool WordNeedsEscapes(const char * bytes) noexcept
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highBits = 0x8080808080808080;
    // Whether any byte is below limit (at most 128), or zero.
    auto anyBelow = [](std::uint64_t word, std::uint64_t limit) { return (word - ones * limit) & ~word & highBits; };
    auto anyZero = [](std::uint64_t word) { return (word - ones) & ~word & highBits; };
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return (anyBelow(word, 0x20) | anyZero(word ^ (ones * '"')) | anyZero(word ^ (ones * '\\'))) != 0;
}

// What Boost.JSON escapes: control characters, the quote and the backslash. A text is tested sixteen
// bytes at a time where SSE2 is there, else eight, the last block overlapping the ones before.
inline bool NeedsEscapes(std::string_view text) noexcept
{
    const char * bytes = text.data();
    const std::size_t size = text.size();
#if defined(__SSE2__)
    if (size >= 16)
    {
        for (std::size_t i = 0; i + 16 < size; i += 16)
            if (BlockNeedsEscapes(bytes + i))
                return true;
        return BlockNeedsEscapes(bytes + size - 16);
    }
#endif
    if (size >= 8)
    {
        for (std::size_t i = 0; i + 8 < size; i += 8)
            if (WordNeedsEscapes(bytes + i))
                return true;
        return WordNeedsEscapes(bytes + size - 8);
    }
    for (std::size_t i = 0; i < size; ++i)
        if (static_cast<unsigned char>(bytes[i]) < 0x20 || bytes[i] == '"' || bytes[i] == '\\')
            return true;
    return false;
}

} // namespace Kelstra::Core::JsonEscapes
