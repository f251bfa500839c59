#include "Protocol/detail/PlainTaskReader.h"

#include "Core/JsonSerializer.h"
#include "IPC/Task/Task.h"
#include "Protocol/detail/PlainTaskText.h"
#include "Protocol/detail/ShortText.h"
#include "Protocol/detail/ThreadOwn.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Kelstra::Tandrel::Protocol {

namespace {

using Kind = ScannedTask::Kind;

// The zero bytes after the copy of a text: more than the widest read from a byte of the text (a key's
// 32 bytes). A zero byte is a control byte, where a string's scan stops, and nowhere a byte that the
// grammar wants, so the reader stops at the text's end without looking for it.
constexpr std::size_t s_padding = 64;

// A known key as it stands in a text, its closing '"' included, padded with zeros to 32 bytes, and a
// bit for each of those bytes: compared with the text's next 32 bytes at once.
struct KeyPattern
{
    static constexpr std::size_t bytes = 32;

    alignas(16) std::array<char, bytes> text{};
    std::uint32_t mask = 0;
    // Without the '"'.
    std::size_t size = 0;
};

// Strings scanned and keys compared eight bytes at a time, on any processor. Any byte above 0x7f may
// stand in a string, as the core's reader takes invalid UTF-8.
struct WordBytes
{
    // The first '"', '\\' or control byte from at, which the padding's zeros bound.
    static const char * FirstStop(const char * at) noexcept
    {
        for (;; at += 8)
            if (const std::uint64_t stops = PlainTaskText::StopsInWord(PlainTaskText::Word(at)); stops != 0)
                return at + __builtin_ctzll(stops) / 8;
    }

    static bool Matches(const char * at, const KeyPattern & key) noexcept
    {
        return ShortTextEqual{}(std::string_view(at, key.size + 1), std::string_view(key.text.data(), key.size + 1));
    }

    // FirstStop in a text that ends at end, which it returns when the text has no such byte.
    static const char * FirstStopBefore(const char * at, const char * end) noexcept
    {
        return PlainTaskText::FirstStopInWords(at, end);
    }

    // Whether the size bytes at a and at b are the same; a has room bytes, at least size.
    static bool Same(const char * a, const char * b, std::size_t size, std::size_t /*room*/) noexcept
    {
        return std::memcmp(a, b, size) == 0;
    }
};

#if defined(__SSE2__)
// Strings scanned and keys compared sixteen bytes at a time.
struct VectorBytes
{
    static const char * FirstStop(const char * at) noexcept
    {
        for (;; at += 16)
            if (const unsigned stops = PlainTaskText::StopsInBlock(at); stops != 0)
                return at + __builtin_ctz(stops);
    }

    static bool Matches(const char * at, const KeyPattern & key) noexcept
    {
        const auto * pattern = reinterpret_cast<const __m128i *>(key.text.data());
        const auto low = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)), _mm_load_si128(pattern))));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 16)), _mm_load_si128(pattern + 1))));
        return ((low | high << 16) & key.mask) == key.mask;
    }

    static const char * FirstStopBefore(const char * at, const char * end) noexcept
    {
        for (; end - at >= 16; at += 16)
            if (const unsigned stops = PlainTaskText::StopsInBlock(at); stops != 0)
                return at + __builtin_ctz(stops);
        return Tail(at, end);
    }

    // Sixteen bytes at a time; of the last sixteen, those that count. a has room bytes, at least size;
    // b may be read sixteen bytes past size.
    static bool Same(const char * a, const char * b, std::size_t size, std::size_t room) noexcept
    {
        const auto equal = [](const char * x, const char * y) {
            return static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(y)))));
        };
        for (; size > 16; size -= 16, room -= 16, a += 16, b += 16)
            if (equal(a, b) != 0xffff)
                return false;
        if (room >= 16)
            return (equal(a, b) | (~0U << size)) == ~0U;
        return ShortTextEqual{}(std::string_view(a, size), std::string_view(b, size));
    }

private:
    // The last few bytes of a text, apart, so that the registers of the loops above go to them.
    [[gnu::noinline]] static const char * Tail(const char * at, const char * end) noexcept
    {
        return WordBytes::FirstStopBefore(at, end);
    }
};
using FastestBytes = VectorBytes;
#else
using FastestBytes = WordBytes;
#endif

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
        static_assert(count <= fieldCount);
        for (auto & candidates : m_byByte)
            candidates.fill(ScannedTask::otherKey);
        m_offset = keys[0]->size();
        for (const std::string * key : keys)
            m_offset = std::min(m_offset, CommonPrefix(*keys[0], *key));
        for (std::size_t which = 0; which < count; ++which)
        {
            const std::string quoted = *keys[which] + '"';
            KeyPattern & pattern = m_patterns.at(which);
            if (quoted.size() > KeyPattern::bytes)
                throw std::length_error("a known key longer than its pattern: " + *keys[which]);
            std::copy(quoted.begin(), quoted.end(), pattern.text.begin());
            pattern.size = keys[which]->size();
            pattern.mask = static_cast<std::uint32_t>((std::uint64_t{1} << quoted.size()) - 1);
            // A key that is all prefix is picked by its closing '"'.
            auto & candidates = m_byByte[static_cast<unsigned char>(quoted[m_offset])];
            // at throws, should more keys than the table holds share a byte.
            candidates.at(
                static_cast<std::size_t>(std::find(candidates.begin(), candidates.end(), ScannedTask::otherKey) -
                                         candidates.begin())) = static_cast<std::uint8_t>(which);
        }
    }

    // Which key the key text at at is; otherKey for any other. Reads 32 bytes from at.
    template <class Bytes>
    std::uint8_t Find(const char * at) const noexcept
    {
        for (const std::uint8_t which : m_byByte[static_cast<unsigned char>(at[m_offset])])
        {
            if (which == ScannedTask::otherKey)
                break;
            if (Bytes::Matches(at, m_patterns[which]))
                return which;
        }
        return ScannedTask::otherKey;
    }

    std::size_t Size(std::uint8_t which) const noexcept { return m_patterns[which].size; }
    const KeyPattern & Pattern(std::uint8_t which) const noexcept { return m_patterns[which]; }

private:
    static std::size_t CommonPrefix(const std::string & a, const std::string & b)
    {
        return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    }

    static constexpr std::size_t s_perByte = 4;

    std::array<KeyPattern, fieldCount> m_patterns{};
    std::size_t m_offset = 0;
    // The keys whose byte at the offset is each byte, then otherKey.
    std::array<std::array<std::uint8_t, s_perByte>, 256> m_byByte{};
};

template <std::size_t count, class Key>
std::array<const std::string *, count> KeyList()
{
    std::array<const std::string *, count> keys{};
    for (std::size_t i = 0; i < count; ++i)
        keys[i] = &KeyOf(static_cast<Key>(i));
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

    const KnownKeys task{KeyList<fieldCount, Field>()};
    const KnownKeys call{KeyList<callKeyCount, CallKey>()};
    const KnownKeys paramType{std::array<const std::string *, 1>{&Task::s_keyParamTypes}};
    const KnownKeys paramValue{std::array<const std::string *, 1>{&Task::s_keyParamValues}};
    const KnownKeys member{std::array<const std::string *, 1>{&Task::s_keyMember}};
};

// Where the reader put the view of a string value: a field's text, the call's name, or nowhere.
constexpr std::uint8_t s_toCallName = fieldCount;
constexpr std::uint8_t s_toNowhere = fieldCount + 1;

std::string_view & ViewTo(ScannedTask & found, std::uint8_t to) noexcept
{
    return to == s_toCallName ? found.call.name : found.slots[to].text;
}

// The string values of a text in their order (keys are not among them): where the bytes between each
// one's quotes lie, and where the reader put its view.
struct StringValues
{
    struct Span
    {
        std::uint32_t begin;
        std::uint32_t end;
        std::uint8_t to;
    };
    static constexpr std::size_t capacity = 32;

    void Note(std::size_t begin, std::size_t end, std::uint8_t to) noexcept
    {
        if (count < capacity)
            spans[count] = Span{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), to};
        ++count;
    }

    // Written up to count, which may pass capacity: then the text has too many to be kept.
    std::array<Span, capacity> spans;
    std::size_t count = 0;
};

// One pass over the padded copy of a text; each method reads one thing at the cursor and returns false
// to give up. Views are made into the original text, at the same offsets.
template <class Bytes>
class Reader
{
public:
    Reader(std::string_view copy, std::string_view text, ScannedTask & found, StringValues & strings) noexcept
        : m_at(copy.data())
        , m_end(copy.data() + copy.size())
        , m_copy(copy.data())
        , m_text(text.data())
        , m_found(found)
        , m_strings(strings)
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
    // The byte at the cursor after any space, not taken; zero at the end. Senders write no space
    // between tokens, so the first byte is tested alone.
    char Next() noexcept
    {
        if (static_cast<unsigned char>(*m_at) > ' ')
            return *m_at;
        while (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t')
            ++m_at;
        return *m_at;
    }

    // At a '"' of a value: the string up to the next '"', which must come before any '\\' or control
    // byte, viewed from to.
    bool String(std::string_view & text, std::uint8_t to) noexcept
    {
        const char * const start = m_at + 1;
        const char * const stop = Bytes::FirstStop(start);
        if (*stop != '"')
            return false;
        text = std::string_view(m_text + (start - m_copy), static_cast<std::size_t>(stop - start));
        m_strings.Note(static_cast<std::size_t>(start - m_copy), static_cast<std::size_t>(stop - m_copy), to);
        m_at = stop + 1;
        return true;
    }

    // At a '"' of a value that nothing views.
    bool PassValueString() noexcept
    {
        std::string_view text;
        return String(text, s_toNowhere);
    }

    // At a '"': past the string, which must have no '\\' or control byte.
    bool PassString() noexcept
    {
        const char * const stop = Bytes::FirstStop(m_at + 1);
        m_at = stop + 1;
        return *stop == '"';
    }

    // word and the padding's zeros stand for as many bytes as any literal has.
    template <std::size_t size>
    bool Literal(const char (&word)[size]) noexcept
    {
        if (std::memcmp(m_at, word, size - 1) != 0)
            return false;
        m_at += size - 1;
        return true;
    }

    // An integer of at most 18 digits, which fits any signed 64-bit integer; -0 is a number to the
    // core. What follows the digits must be what follows a value, which the caller checks: another
    // digit, a fraction or an exponent makes it give up.
    bool Integer(long long & value) noexcept
    {
        const bool negative = *m_at == '-';
        m_at += static_cast<int>(negative);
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
        const char * const last = m_at + maxDigits;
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
    bool Value(Kind & kind, std::string_view & text, std::uint8_t to, long long & integer, bool & flag) noexcept
    {
        switch (Next())
        {
        case '"':
            kind = Kind::String;
            return String(text, to);
        case '{':
            kind = Kind::Object;
            return Skip();
        case '[':
            kind = Kind::Array;
            return Skip();
        case 't':
            kind = Kind::Boolean;
            flag = true;
            return Literal("true");
        case 'f':
            kind = Kind::Boolean;
            flag = false;
            return Literal("false");
        case 'n':
            kind = Kind::Null;
            return Literal("null");
        default:
            kind = Kind::Integer;
            return Integer(integer);
        }
    }

    // A scalar that no check reads; a container is passed over.
    bool Ignored() noexcept
    {
        switch (Next())
        {
        case '"':
            return PassString();
        case '{':
        case '[':
            return Skip();
        case 't':
            return Literal("true");
        case 'f':
            return Literal("false");
        case 'n':
            return Literal("null");
        default:
            long long integer = 0;
            return Integer(integer);
        }
    }

    // Past the ':' after a key, which senders write at once.
    bool Colon() noexcept
    {
        if (*m_at != ':' && Next() != ':')
            return false;
        ++m_at;
        return true;
    }

    // At a key's '"', in an object whose keys matter: which of keys it is, or otherKey; then past the
    // ':'.
    bool Key(const KnownKeys & keys, std::uint8_t & which) noexcept
    {
        which = keys.Find<Bytes>(m_at + 1);
        if (which == ScannedTask::otherKey)
            return PassString() && Colon();
        m_at += keys.Size(which) + 2;
        return Colon();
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
                // As senders write it, the next key follows the ',' at once.
                if (m_at[0] == ',' && m_at[1] == '"')
                {
                    ++m_at;
                    next = '"';
                    continue;
                }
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
                const char next = *m_at == ',' ? ',' : Next();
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
    bool AnyKey() noexcept { return Next() == '"' && PassString() && Colon(); }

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
                    if (!array && !AnyKey())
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
                    if (!array && !AnyKey())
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

    bool TaskMember(std::uint8_t which) noexcept
    {
        if (which == ScannedTask::otherKey)
            return Skip();
        const auto field = static_cast<Field>(which);
        // Of duplicate keys the last one counts; the parser sorts that out.
        if (m_found.Has(field))
            return false;
        ScannedTask::Slot & slot = m_found.slots[field];
        const char next = Next();
        // The value as senders write it, of the kind that the checks want.
        switch (KindOf(field))
        {
        case Kind::String:
            if (next != '"')
                break;
            m_found.TakeExpected(field);
            return String(slot.text, field);
        case Kind::Boolean:
            if (next != 't' && next != 'f')
                break;
            m_found.TakeExpected(field);
            slot.flag = next == 't';
            return slot.flag ? Literal("true") : Literal("false");
        case Kind::Integer:
            if (next != '-' && (next < '0' || next > '9'))
                break;
            m_found.TakeExpected(field);
            return Integer(m_found.type);
        case Kind::Object:
            if (next != '{')
                break;
            m_found.TakeExpected(field);
            return Call();
        case Kind::Array:
            if (next != '[')
                break;
            m_found.TakeExpected(field);
            m_found.members.found.kind = Kind::Array;
            return Array([this] {
                ++m_found.members.count;
                return Next() == '{' ? Entry(m_keys.member) : Skip();
            });
        default:
            break;
        }
        // Of another kind, which the checks refuse.
        Kind kind = Kind::Null;
        long long integer = 0;
        if (!Value(kind, slot.text, field, integer, slot.flag))
            return false;
        m_found.Take(field, kind);
        return true;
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
            if (which == NameKey)
                return Value(call.nameKind.kind, call.name, s_toCallName, integer, flag);
            const bool types = which == TypesKey;
            ScannedTask::List & list = types ? call.types : call.values;
            if (Next() != '[')
            {
                std::string_view text;
                return Value(list.found.kind, text, s_toNowhere, integer, flag);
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
    // Entries are not nested deeper than a few levels, far from the core's limit.
    bool Entry(const KnownKeys & entryKey) noexcept
    {
        // As senders write it: the key and a string.
        const std::size_t size = entryKey.Size(0);
        if (m_at[1] == '"' && Bytes::Matches(m_at + 2, entryKey.Pattern(0)) && m_at[size + 3] == ':' &&
            m_at[size + 4] == '"')
        {
            const char * const start = m_at + size + 5;
            const char * const stop = Bytes::FirstStop(start);
            if (stop[0] == '"' && stop[1] == '}')
            {
                m_strings.Note(static_cast<std::size_t>(start - m_copy), static_cast<std::size_t>(stop - m_copy),
                               s_toNowhere);
                m_at = stop + 2;
                return true;
            }
        }
        return Object(entryKey, [this](std::uint8_t which) {
            if (which == ScannedTask::otherKey)
                return Skip();
            const char next = Next();
            if (next == '"')
                return PassValueString();
            return next == 'n' && Literal("null");
        });
    }

    static constexpr std::size_t s_maxDepth = Core::JsonSerializer::maxDepth;

    const char * m_at;
    const char * const m_end;
    // The copy read and the text it copies, for views into the text.
    const char * const m_copy;
    const char * const m_text;
    ScannedTask & m_found;
    StringValues & m_strings;
    const KeyTables & m_keys;
    // The containers open around the cursor.
    std::size_t m_depth = 0;
};

// The texts up to this size that the reader took are kept as shapes; for larger ones the bytes are the
// cost, and a shape would only hold memory.
constexpr std::size_t s_shapeSize = 16 * 1024;

// A text that the reader took, as the shape of texts to come: senders write task after task that
// differs from the one before only inside strings (the id, a name, a payload). A text that is a kept
// one with other bytes between the quotes of its string values, bytes with no '"', '\\' or control
// byte among them, has the same keys, structure and values elsewhere, so the reader would find the same
// in it but for those strings' views. Keys are never read as such strings: a key decides a field.
class Shape
{
public:
    bool Empty() const noexcept { return m_size == 0; }
    void Forget() noexcept { m_size = 0; }

    // Takes the padded copy of a text of size that the reader took, its strings and what it found;
    // gives back the text that it held before.
    void Keep(std::vector<char> & copy, std::size_t size, const StringValues & strings, const ScannedTask & found)
    {
        m_text.swap(copy);
        m_size = size;
        m_count = strings.count;
        std::size_t from = 0;
        for (std::size_t i = 0; i < m_count; ++i)
        {
            const StringValues::Span & span = strings.spans[i];
            m_strings[i] = String{span.begin - from, span.end - span.begin, span.to};
            from = span.end;
        }
        m_tail = size - from;
        m_found.CopyRead(found);
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_strings[i].to != s_toNowhere)
                ViewTo(m_found, m_strings[i].to) = std::string_view();
    }

    // What the reader would find in text, if text has this shape: what it found in the kept text, with
    // views into text.
    template <class Bytes>
    const ScannedTask * Read(std::string_view text) noexcept
    {
        const char * at = text.data();
        const char * const end = at + text.size();
        // The bytes after the last string first: texts that differ mostly differ at one end or both.
        if (text.size() < m_tail || !Bytes::Same(end - m_tail, m_text.data() + m_size - m_tail, m_tail, m_tail))
            return nullptr;
        const char * known = m_text.data();
        std::array<Piece, StringValues::capacity> pieces;
        for (std::size_t i = 0; i < m_count; ++i)
        {
            const String & string = m_strings[i];
            const auto room = static_cast<std::size_t>(end - at);
            if (room < string.before || !Bytes::Same(at, known, string.before, room))
                return nullptr;
            at += string.before;
            known += string.before + string.size;
            const char * const stop = Bytes::FirstStopBefore(at, end);
            if (stop == end || *stop != '"')
                return nullptr;
            pieces[i] = Piece{at, static_cast<std::size_t>(stop - at)};
            at = stop;
        }
        if (static_cast<std::size_t>(end - at) != m_tail)
            return nullptr;
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_strings[i].to != s_toNowhere)
                ViewTo(m_found, m_strings[i].to) = std::string_view(pieces[i].at, pieces[i].size);
        return &m_found;
    }

private:
    // A string value: the bytes of the text before it since the last one ended (its opening '"'
    // included), its size, and where its view goes.
    struct String
    {
        std::size_t before;
        std::size_t size;
        std::uint8_t to;
    };

    // Where a string value lies in a text being read.
    struct Piece
    {
        const char * at;
        std::size_t size;
    };

    // The text, padded; size 0 when nothing is kept (the reader takes no empty text).
    std::vector<char> m_text;
    std::size_t m_size = 0;
    std::array<String, StringValues::capacity> m_strings{};
    std::size_t m_count = 0;
    // The bytes after the last string, its closing '"' included.
    std::size_t m_tail = 0;
    // What the reader found, with the views of the strings of the text read last, or none.
    ScannedTask m_found;
};

// What the reader keeps on each thread: the padded copy that it reads, and the last few shapes.
class ThreadTexts
{
public:
    static ThreadTexts & Get() { return ThreadOwn<ThreadTexts, ThreadTexts>(); }

    // The copy of text, followed by s_padding zero bytes.
    std::string_view Copy(std::string_view text)
    {
        if (m_copy.size() < text.size() + s_padding)
            m_copy.resize(text.size() + s_padding);
        std::memcpy(m_copy.data(), text.data(), text.size());
        std::memset(m_copy.data() + text.size(), 0, s_padding);
        return std::string_view(m_copy.data(), text.size());
    }

    // Frees a copy that a large text grew, which the thread would otherwise hold from then on; the
    // views of what the reader found are into the text, not the copy.
    void FreeLargeCopy() noexcept
    {
        if (m_copy.size() > s_largestKeptCopy)
            std::vector<char>().swap(m_copy);
    }

    // What the reader would find in text if text has a kept shape. After a run of texts that have none
    // (a sender that writes a shape of its own each time), shapes are neither tried nor kept for a
    // while, so that such texts cost little more than the reader.
    template <class Bytes>
    const ScannedTask * ReadKnown(std::string_view text) noexcept
    {
        if (m_resting != 0)
        {
            --m_resting;
            return nullptr;
        }
        if (text.size() <= s_shapeSize)
            for (Shape & shape : m_shapes)
                if (!shape.Empty())
                    if (const ScannedTask * found = shape.Read<Bytes>(text))
                    {
                        m_misses = 0;
                        return found;
                    }
        if (++m_misses == s_missesBeforeRest)
        {
            m_misses = 0;
            m_resting = s_rest;
        }
        return nullptr;
    }

    void Forget() noexcept
    {
        for (Shape & shape : m_shapes)
            shape.Forget();
        m_next = 0;
        m_misses = 0;
        m_resting = 0;
    }

    // A fresh ScannedTask for a read.
    ScannedTask & Fresh()
    {
        m_found = ScannedTask();
        return m_found;
    }

    // Keeps the copy of a text of size that the reader took, with what it found (Fresh), as a shape in
    // place of the oldest one, whose text becomes the next copy.
    void Keep(std::size_t size, const StringValues & strings)
    {
        if (size > s_shapeSize || strings.count > StringValues::capacity || m_resting != 0)
            return;
        m_shapes[m_next].Keep(m_copy, size, strings, m_found);
        m_next = (m_next + 1) % m_shapes.size();
    }

private:
    static constexpr std::size_t s_largestKeptCopy = 256 * 1024;
    static constexpr unsigned s_missesBeforeRest = 8;
    static constexpr unsigned s_rest = 256;

    std::vector<char> m_copy;
    ScannedTask m_found;
    std::array<Shape, 4> m_shapes;
    std::size_t m_next = 0;
    // Texts without a kept shape in a row, and texts still to read without trying shapes.
    unsigned m_misses = 0;
    unsigned m_resting = 0;
};

template <class Bytes>
const ScannedTask * ReadWith(std::string_view text)
{
    ThreadTexts & texts = ThreadTexts::Get();
    if (const ScannedTask * known = texts.ReadKnown<Bytes>(text))
        return known;
    ScannedTask & found = texts.Fresh();
    StringValues strings;
    const bool taken = Reader<Bytes>(texts.Copy(text), text, found, strings).Task();
    texts.FreeLargeCopy();
    if (!taken)
        return nullptr;
    texts.Keep(text.size(), strings);
    return &found;
}

} // namespace

void PlainTaskReader::Forget() noexcept { ThreadTexts::Get().Forget(); }

const ScannedTask * PlainTaskReader::Read(std::string_view text, Bytes bytes)
{
    return bytes == Bytes::Words ? ReadWith<WordBytes>(text) : ReadWith<FastestBytes>(text);
}

} // namespace Kelstra::Tandrel::Protocol
