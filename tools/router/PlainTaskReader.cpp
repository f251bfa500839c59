#include "router/PlainTaskReader.h"

#include "Core/JsonSerializer.h"
#include "IPC/Task/Task.h"
#include "router/ShortText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Kelstra::Tandrel::Tools {

namespace {

using Kind = ScannedTask::Kind;

constexpr std::uint64_t s_ones = 0x0101010101010101;
constexpr std::uint64_t s_highs = 0x8080808080808080;

// Eight bytes of text as one word, the first byte lowest.
std::uint64_t Word(const char * at) noexcept
{
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// The high bit of each byte of word that is '"', '\\' or a control byte (below 0x20), where a plain
// string's run of bytes stops. A byte's subtraction may borrow from the next one and mark it too, so
// only the lowest mark is sure: that is the first such byte.
std::uint64_t Stops(std::uint64_t word) noexcept
{
    const std::uint64_t quotes = word ^ (s_ones * '"');
    const std::uint64_t backslashes = word ^ (s_ones * '\\');
    return (((quotes - s_ones) & ~quotes) | ((backslashes - s_ones) & ~backslashes) |
            ((word - s_ones * 0x20) & ~word)) &
        s_highs;
}

// The first '"', '\\' or control byte from at, or end: sixteen bytes at a time where the processor has
// SSE2 (as every x86-64 has), then eight, then one.
const char * FirstStop(const char * at, const char * end) noexcept
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1f);
    for (; end - at >= 16; at += 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
        const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                           controls);
        if (const int mask = _mm_movemask_epi8(stops); mask != 0)
            return at + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; end - at >= 8; at += 8)
        if (const std::uint64_t stops = Stops(Word(at)); stops != 0)
            return at + __builtin_ctzll(stops) / 8;
    for (; at != end; ++at)
    {
        const auto c = static_cast<unsigned char>(*at);
        if (c == '"' || c == '\\' || c < 0x20)
            return at;
    }
    return end;
}

// The keys that one kind of object names (the task's, the call's, an entry's), known at a key's first
// byte without a scan for its end: the byte after the prefix that all of them share picks at most a
// few, and each of those is compared whole, its closing '"' included. A key that is none of them
// matches none, as its bytes differ from each one's.
class KnownKeys
{
public:
    template <std::size_t count>
    explicit KnownKeys(const std::array<const std::string *, count> & keys)
    {
        static_assert(count < ScannedTask::otherKey);
        for (auto & candidates : m_byByte)
            candidates.fill(ScannedTask::otherKey);
        m_offset = keys[0]->size();
        for (const std::string * key : keys)
            m_offset = std::min(m_offset, CommonPrefix(*keys[0], *key));
        for (std::size_t which = 0; which < count; ++which)
        {
            m_keys.at(which) = keys[which];
            // A key that is all prefix is picked by its closing '"'.
            auto & candidates = m_byByte[static_cast<unsigned char>((*keys[which] + '"')[m_offset])];
            // at throws, should more keys than the table holds share a byte.
            candidates.at(
                static_cast<std::size_t>(std::find(candidates.begin(), candidates.end(), ScannedTask::otherKey) -
                                         candidates.begin())) = static_cast<std::uint8_t>(which);
        }
    }

    // Which key the key text at at is, given that the text runs to end; otherKey for any other.
    std::uint8_t Find(const char * at, const char * end) const noexcept
    {
        const auto left = static_cast<std::size_t>(end - at);
        if (left <= m_offset)
            return ScannedTask::otherKey;
        for (const std::uint8_t which : m_byByte[static_cast<unsigned char>(at[m_offset])])
        {
            if (which == ScannedTask::otherKey)
                break;
            const std::string & key = *m_keys[which];
            if (left > key.size() && at[key.size()] == '"' && ShortTextEqual{}(std::string_view(at, key.size()), key))
                return which;
        }
        return ScannedTask::otherKey;
    }

    std::size_t Size(std::uint8_t which) const noexcept { return m_keys[which]->size(); }

private:
    static std::size_t CommonPrefix(const std::string & a, const std::string & b)
    {
        return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    }

    static constexpr std::size_t s_perByte = 4;

    std::array<const std::string *, ScannedTask::fieldCount> m_keys{};
    std::size_t m_offset = 0;
    // The keys whose byte at the offset is each byte, then otherKey.
    std::array<std::array<std::uint8_t, s_perByte>, 256> m_byByte{};
};

template <std::size_t count, class Key>
std::array<const std::string *, count> KeyList()
{
    std::array<const std::string *, count> keys{};
    for (std::size_t i = 0; i < count; ++i)
        keys[i] = &ScannedTask::KeyOf(static_cast<Key>(i));
    return keys;
}

// The known keys of each kind of object, made once.
struct KeyTables
{
    static const KeyTables & Get()
    {
        static const KeyTables tables;
        return tables;
    }

    const KnownKeys task{KeyList<ScannedTask::fieldCount, ScannedTask::Field>()};
    const KnownKeys call{KeyList<ScannedTask::callKeyCount, ScannedTask::CallKey>()};
    const KnownKeys paramType{std::array<const std::string *, 1>{&Task::s_keyParamTypes}};
    const KnownKeys paramValue{std::array<const std::string *, 1>{&Task::s_keyParamValues}};
    const KnownKeys member{std::array<const std::string *, 1>{&Task::s_keyMember}};
};

// One pass over a text; each method reads one thing at the cursor and returns false to give up.
class Reader
{
public:
    Reader(std::string_view text, ScannedTask & found) noexcept
        : m_at(text.data())
        , m_end(text.data() + text.size())
        , m_found(found)
        , m_keys(KeyTables::Get())
    {
    }

    bool Task() noexcept
    {
        if (Next() != '{')
            return false;
        m_found.document = Kind::Object;
        return Object(m_keys.task, [this](std::uint8_t field) { return TaskMember(field); }) && Next() == '\0' &&
            m_at == m_end;
    }

private:
    // The byte at the cursor after any space, not taken; NUL at the end, which is nowhere a byte that
    // the grammar wants. Senders write no space between tokens, so the first byte is tested alone.
    char Next() noexcept
    {
        if (m_at != m_end && static_cast<unsigned char>(*m_at) > ' ')
            return *m_at;
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
        return m_at != m_end ? *m_at : '\0';
    }

    // At a '"': the string up to the next '"', which must come before any '\\' or control byte.
    bool String(std::string_view & text) noexcept
    {
        const char * const start = m_at + 1;
        const char * const stop = FirstStop(start, m_end);
        if (stop == m_end || *stop != '"')
            return false;
        text = std::string_view(start, static_cast<std::size_t>(stop - start));
        m_at = stop + 1;
        return true;
    }

    bool Literal(const char * word, std::size_t size) noexcept
    {
        if (static_cast<std::size_t>(m_end - m_at) < size || std::memcmp(m_at, word, size) != 0)
            return false;
        m_at += size;
        return true;
    }

    // An integer of at most 18 digits, which fits any signed 64-bit integer; -0 is a number to the
    // core. What follows the digits must be what follows a value, which the caller checks: another
    // digit, a fraction or an exponent makes it give up.
    bool Integer(long long & value) noexcept
    {
        const bool negative = *m_at == '-';
        if (negative && ++m_at == m_end)
            return false;
        unsigned digit = static_cast<unsigned char>(*m_at) - '0';
        if (digit > 9)
            return false;
        if (digit == 0)
        {
            ++m_at;
            value = 0;
            return !negative;
        }
        constexpr std::ptrdiff_t maxDigits = 18;
        const char * const last = m_end - m_at > maxDigits ? m_at + maxDigits : m_end;
        std::uint64_t magnitude = 0;
        do
        {
            magnitude = magnitude * 10 + digit;
            ++m_at;
        } while (m_at != last && (digit = static_cast<unsigned char>(*m_at) - '0') <= 9);
        value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
        return true;
    }

    // Any value: its kind, and its text, integer or flag where it has one; a container is passed over.
    bool Value(Kind & kind, std::string_view & text, long long & integer, bool & flag) noexcept
    {
        switch (Next())
        {
        case '"':
            kind = Kind::String;
            return String(text);
        case '{':
            kind = Kind::Object;
            return Skip();
        case '[':
            kind = Kind::Array;
            return Skip();
        case 't':
            kind = Kind::Boolean;
            flag = true;
            return Literal("true", 4);
        case 'f':
            kind = Kind::Boolean;
            flag = false;
            return Literal("false", 5);
        case 'n':
            kind = Kind::Null;
            return Literal("null", 4);
        case '\0':
            return false;
        default:
            kind = Kind::Integer;
            return Integer(integer);
        }
    }

    // A value that no check reads.
    bool Ignored() noexcept
    {
        Kind kind = Kind::Null;
        std::string_view text;
        long long integer = 0;
        bool flag = false;
        return Value(kind, text, integer, flag);
    }

    // At a key's '"', in an object whose keys matter: which of keys it is, or otherKey; then past the
    // ':'.
    bool Key(const KnownKeys & keys, std::uint8_t & which) noexcept
    {
        which = keys.Find(m_at + 1, m_end);
        if (which == ScannedTask::otherKey)
            return AnyKey();
        m_at += keys.Size(which) + 2;
        if (Next() != ':')
            return false;
        ++m_at;
        return true;
    }

    // At a '{' whose keys are keys: calls member(which) at each member's value, which reads it.
    template <class Member>
    bool Object(const KnownKeys & keys, Member && member) noexcept
    {
        if (m_depth == s_maxDepth)
            return false;
        ++m_depth;
        ++m_at;
        char next = Next();
        if (next != '}')
            for (;;)
            {
                std::uint8_t which = ScannedTask::otherKey;
                if (next != '"' || !Key(keys, which) || !member(which))
                    return false;
                next = Next();
                if (next == '}')
                    break;
                if (next != ',')
                    return false;
                ++m_at;
                next = Next();
            }
        ++m_at;
        --m_depth;
        return true;
    }

    // At a '[': calls element() at each element, which reads it.
    template <class Element>
    bool Array(Element && element) noexcept
    {
        if (m_depth == s_maxDepth)
            return false;
        ++m_depth;
        ++m_at;
        if (Next() != ']')
            for (;;)
            {
                if (!element())
                    return false;
                const char next = Next();
                if (next == ']')
                    break;
                if (next != ',')
                    return false;
                ++m_at;
            }
        ++m_at;
        --m_depth;
        return true;
    }

    // At a key's '"', of any key: past the ':'.
    bool AnyKey() noexcept
    {
        std::string_view key;
        if (!String(key) || Next() != ':')
            return false;
        ++m_at;
        return true;
    }

    // Any value, checked and passed over: containers without recursion, each open one's kind a bit
    // of a word (the innermost lowest), as deep as the core's limit allows.
    bool Skip() noexcept
    {
        std::uint64_t arrays = 0;
        std::size_t open = 0;
        for (;;)
        {
            const char c = Next();
            if (c == '{' || c == '[')
            {
                if (m_depth + open == s_maxDepth)
                    return false;
                const bool array = c == '[';
                ++m_at;
                if (Next() == (array ? ']' : '}'))
                    ++m_at;
                else
                {
                    arrays = arrays << 1 | static_cast<std::uint64_t>(array);
                    ++open;
                    if (!array && (Next() != '"' || !AnyKey()))
                        return false;
                    continue;
                }
            }
            else if (!Ignored())
                return false;
            // After a value: the next one of the innermost open container, or its end.
            for (;;)
            {
                if (open == 0)
                    return true;
                const bool array = (arrays & 1) != 0;
                const char next = Next();
                if (next == ',')
                {
                    ++m_at;
                    if (!array && (Next() != '"' || !AnyKey()))
                        return false;
                    break;
                }
                if (next != (array ? ']' : '}'))
                    return false;
                ++m_at;
                arrays >>= 1;
                --open;
            }
        }
    }

    bool TaskMember(std::uint8_t field) noexcept
    {
        if (field == ScannedTask::otherKey)
            return Skip();
        ScannedTask::Slot & slot = m_found.slots[field];
        // Of duplicate keys the last one counts; the parser sorts that out.
        if (slot.present)
            return false;
        slot.present = true;
        const char next = Next();
        if (field == ScannedTask::CallField && next == '{')
        {
            slot.kind = Kind::Object;
            return Call();
        }
        if (field == ScannedTask::MembersField && next == '[')
        {
            slot.kind = Kind::Array;
            m_found.members.found.kind = Kind::Array;
            return Array([this] {
                ++m_found.members.count;
                return Next() == '{' ? Entry(m_keys.member) : Skip();
            });
        }
        long long other = 0;
        return Value(slot.kind, slot.text, field == ScannedTask::TypeField ? m_found.type : other, slot.flag);
    }

    bool Call() noexcept
    {
        ScannedTask::Call & call = m_found.call;
        unsigned seen = 0;
        return Object(m_keys.call, [&](std::uint8_t which) {
            if (which == ScannedTask::otherKey)
                return Skip();
            if ((seen & (1U << which)) != 0)
                return false;
            seen |= 1U << which;
            long long integer = 0;
            bool flag = false;
            if (which == ScannedTask::NameKey)
                return Value(call.nameKind.kind, call.name, integer, flag);
            const bool types = which == ScannedTask::TypesKey;
            ScannedTask::List & list = types ? call.types : call.values;
            if (Next() != '[')
            {
                std::string_view text;
                return Value(list.found.kind, text, integer, flag);
            }
            list.found.kind = Kind::Array;
            const KnownKeys & entryKey = types ? m_keys.paramType : m_keys.paramValue;
            // Elements that are not objects, null included, are left to the parser.
            return Array([&] {
                ++list.count;
                return Next() == '{' && Entry(entryKey);
            });
        });
    }

    // At an entry of a list: its value under its one key, if it has it, must be a string or null.
    bool Entry(const KnownKeys & entryKey) noexcept
    {
        return Object(entryKey, [this](std::uint8_t which) {
            if (which == ScannedTask::otherKey)
                return Skip();
            Kind kind = Kind::Null;
            std::string_view text;
            long long integer = 0;
            bool flag = false;
            return Value(kind, text, integer, flag) && (kind == Kind::String || kind == Kind::Null);
        });
    }

    static constexpr std::size_t s_maxDepth = Core::JsonSerializer::maxDepth;

    const char * m_at;
    const char * const m_end;
    ScannedTask & m_found;
    const KeyTables & m_keys;
    // The containers open around the cursor.
    std::size_t m_depth = 0;
};

} // namespace

bool PlainTaskReader::Read(std::string_view text, ScannedTask & found) noexcept { return Reader(text, found).Task(); }

} // namespace Kelstra::Tandrel::Tools
