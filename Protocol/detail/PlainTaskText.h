#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Where a string of a task text without escapes stops, as the one-pass readers of texts written as
// senders write them (the peers' reader of what they receive, the router's check) and the writer of
// task texts test it: which is also where the JSON writer would escape, as the router's Status writer
// tests. Any byte above 0x7f may stand in such a string, as the core's parser takes invalid UTF-8.
//
// Not installed: header-only, so that the peer library and the router share it without an exported
// symbol.
namespace Kelstra::Tandrel::Protocol::PlainTaskText {

// '"', '\\' or a control byte (below 0x20): where a plain string's run of bytes stops.
inline bool IsStop(unsigned char byte) noexcept { return byte == '"' || byte == '\\' || byte < 0x20; }

// Eight bytes of text as one word, the first byte lowest.
inline std::uint64_t Word(const char * at) noexcept
{
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// The high bit of each byte of word that is a stop. A byte's subtraction may borrow from the next one
// and mark it too, so only the lowest mark is sure: that is the first stop.
inline std::uint64_t StopsInWord(std::uint64_t word) noexcept
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    const std::uint64_t quotes = word ^ (ones * '"');
    const std::uint64_t backslashes = word ^ (ones * '\\');
    return (((quotes - ones) & ~quotes) | ((backslashes - ones) & ~backslashes) | ((word - ones * 0x20) & ~word)) &
        highs;
}

// The first stop from at, or end: eight bytes at a time, then one.
inline const char * FirstStopInWords(const char * at, const char * end) noexcept
{
    for (; end - at >= 8; at += 8)
        if (const std::uint64_t stops = StopsInWord(Word(at)); stops != 0)
            return at + __builtin_ctzll(stops) / 8;
    for (; at != end; ++at)
        if (IsStop(static_cast<unsigned char>(*at)))
            return at;
    return end;
}

#if defined(__SSE2__)
// A bit for each of the sixteen bytes from at that is a stop, the first byte lowest.
inline unsigned StopsInBlock(const char * at) noexcept
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    // A byte is at most 0x1f, unsigned, where the smaller of it and 0x1f is the byte itself.
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1f)), bytes);
    const __m128i quotes = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    const __m128i backslashes = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quotes, backslashes), controls)));
}
#endif

// The first stop from at on, or end: sixteen bytes at a time with SSE2, eight elsewhere.
inline const char * FirstStop(const char * at, const char * end) noexcept
{
#if defined(__SSE2__)
    for (; end - at >= 16; at += 16)
        if (const unsigned stops = StopsInBlock(at); stops != 0)
            return at + __builtin_ctz(stops);
#endif
    return FirstStopInWords(at, end);
}

// Whether text needs no escape in JSON: no stop in it.
inline bool IsPlain(std::string_view text) noexcept
{
    return FirstStop(text.data(), text.data() + text.size()) == text.data() + text.size();
}

} // namespace Kelstra::Tandrel::Protocol::PlainTaskText
