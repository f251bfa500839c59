#pragma once

#include "IPC/Task/Task.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// What the one-pass readers of task texts as senders write them share (the peers' reader of what they
// receive, the router's check): where a string without
// escapes stops (which is also where the JSON writer would escape, as the router's Status writer
// tests). Any byte above 0x7f may stand in such a string, as the core's parser takes invalid UTF-8.
//
// Not installed: header-only, so that the peer library and the router share it without an exported
// symbol.
namespace Kelstra::Tandrel::Peer::PlainTaskText {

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

// The fields of a call or an answer that a peer sends, in the order in which a Task made by the type
// constructor and filled by SetId, SetError and SetErrorText, SetFunction and SetQueryResultNeeded
// writes them. errorCode empty: no error fields.
struct CallFields
{
    TaskDetails::Type type;
    std::string_view sender;
    std::string_view target;
    std::string_view id;
    std::string_view version;
    std::string_view errorCode;
    std::string_view function;
    const std::vector<std::string> & types;
    const std::vector<std::string> & values;
    bool queryResultNeeded;
};

// Hands the pieces of fields' text, in order, to put (a std::string_view each).
template <typename Put>
void EmitCall(const CallFields & fields, Put && put)
{
    const auto key = [&put](const std::string & name) {
        put(std::string_view("\"", 1));
        put(std::string_view(name));
        put(std::string_view("\":", 2));
    };
    const auto string = [&put](std::string_view value) {
        put(std::string_view("\"", 1));
        put(value);
        put(std::string_view("\"", 1));
    };
    const auto entries = [&](const std::string & name, const std::vector<std::string> & list) {
        key(name);
        put(std::string_view("[", 1));
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            put(i == 0 ? std::string_view("{", 1) : std::string_view(",{", 2));
            key(name);
            string(list[i]);
            put(std::string_view("}", 1));
        }
        put(std::string_view("]", 1));
    };
    put(std::string_view("{", 1));
    key(Task::s_keyApiVersion);
    string(fields.version);
    put(std::string_view(",", 1));
    key(Task::s_keyType);
    char digits[24];
    const auto typed = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(fields.type));
    put(std::string_view(digits, static_cast<std::size_t>(typed.ptr - digits)));
    put(std::string_view(",", 1));
    key(Task::s_keySender);
    string(fields.sender);
    put(std::string_view(",", 1));
    key(Task::s_keyTarget);
    string(fields.target);
    put(std::string_view(",", 1));
    key(Task::s_keyId);
    string(fields.id);
    if (!fields.errorCode.empty())
    {
        put(std::string_view(",", 1));
        key(Task::s_keyHasError);
        put(std::string_view("true,", 5));
        key(Task::s_keyErrorText);
        string(fields.errorCode);
    }
    put(std::string_view(",", 1));
    key(Task::s_keyTargetFunction);
    put(std::string_view("{", 1));
    key(Task::s_keyTargetFunctionName);
    string(fields.function);
    put(std::string_view(",", 1));
    entries(Task::s_keyParamTypes, fields.types);
    put(std::string_view(",", 1));
    entries(Task::s_keyParamValues, fields.values);
    put(std::string_view("}", 1));
    if (fields.queryResultNeeded)
    {
        put(std::string_view(",", 1));
        key(Task::s_queryResultNeeded);
        put(std::string_view("true", 4));
    }
    put(std::string_view("}", 1));
}

// Writes fields as Task::ToJsonString would, byte for byte, into text (replaced): its size counted
// first, then each piece copied into place. Only for plain texts: returns false, text unchanged, when
// one needs escapes, which the caller leaves to Task.
inline bool WriteCall(const CallFields & fields, std::string & text)
{
    for (const std::string_view part :
         {fields.version, fields.sender, fields.target, fields.id, fields.errorCode, fields.function})
        if (!IsPlain(part))
            return false;
    for (const std::vector<std::string> * list : {&fields.types, &fields.values})
        for (const std::string & entry : *list)
            if (!IsPlain(entry))
                return false;
    std::size_t size = 0;
    EmitCall(fields, [&size](std::string_view piece) { size += piece.size(); });
    // Sized by resize (which zeroes the bytes, a cheap pass) rather than reserve: appending each piece
    // costs four times as many instructions (callgrind: 3.4k against 0.8k a typical answer).
    std::string out(size, '\0');
    char * at = out.data();
    EmitCall(fields, [&at](std::string_view piece) {
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    });
    text = std::move(out);
    return true;
}

} // namespace Kelstra::Tandrel::Peer::PlainTaskText
