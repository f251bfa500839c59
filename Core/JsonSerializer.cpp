#include "Core/JsonSerializer.h"

#include "Core/DataError.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/serializer.hpp>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

namespace Kelstra::Core {

// Builds a DataStore straight from Boost.JSON's parse events. The members of open objects, and the
// elements of open arrays with an empty key, wait on one stack until their container closes; the
// container then takes them into one vector of the exact size, so no container grows and no value
// moves more than once after it is made.
class JsonSerializer::Reader
{
public:
    static constexpr std::size_t max_array_size = -1;
    static constexpr std::size_t max_object_size = -1;
    static constexpr std::size_t max_string_size = -1;
    static constexpr std::size_t max_key_size = -1;

    using error_code = boost::json::error_code;
    using string_view = boost::json::string_view;

    Reader() { m_entries.reserve(initialEntries); }

    bool on_document_begin(error_code &) { return true; }
    bool on_document_end(error_code &) { return true; }

    bool on_array_begin(error_code & error) { return Open(DataStore::Type::Array, error); }

    bool on_array_end(std::size_t, error_code &)
    {
        const std::size_t start = m_starts[--m_depth].entries;
        auto & elements = std::get<DataStore::Array>(m_entries[start - 1].value.m_value);
        elements.reserve(m_entries.size() - start);
        for (std::size_t i = start; i < m_entries.size(); ++i)
            elements.push_back(std::move(m_entries[i].value));
        m_entries.resize(start);
        return Closed();
    }

    bool on_object_begin(error_code & error) { return Open(DataStore::Type::Object, error); }

    bool on_object_end(std::size_t, error_code &)
    {
        const std::size_t start = m_starts[--m_depth].entries;
        const auto first = m_entries.begin() + static_cast<std::ptrdiff_t>(start);
        auto & members = std::get<DataStore::Object>(first[-1].value.m_value);
        members.assign(std::make_move_iterator(first), std::make_move_iterator(m_entries.end()));
        RemoveDuplicateKeys(members);
        m_entries.erase(first, m_entries.end());
        return Closed();
    }

    bool on_string_part(string_view part, std::size_t, error_code &)
    {
        m_text.append(part.data(), part.size());
        return true;
    }

    bool on_string(string_view last, std::size_t, error_code &)
    {
        NewValue().m_value.emplace<std::string>(TakeText(last));
        return true;
    }

    bool on_key_part(string_view part, std::size_t, error_code &)
    {
        m_text.append(part.data(), part.size());
        return true;
    }

    bool on_key(string_view last, std::size_t, error_code &)
    {
        DataStore::Member & member = m_entries.emplace_back();
        if (m_text.empty())
            member.key = DataKey(std::string_view(last.data(), last.size()));
        else
        {
            m_text.append(last.data(), last.size());
            member.key = DataKey(m_text);
            m_text.clear();
        }
        return true;
    }

    bool on_number_part(string_view part, error_code &)
    {
        m_text.append(part.data(), part.size());
        return true;
    }

    bool on_int64(std::int64_t value, string_view last, error_code &)
    {
        // "-0" is an integer to Boost.JSON; kept as text it comes back as written.
        if (value == 0 && (m_text.empty() ? !last.empty() && last.front() == '-' : m_text.front() == '-'))
            return AddNumber(last);
        m_text.clear();
        NewValue() = DataStore(static_cast<long long>(value));
        return true;
    }

    // Anything that is not a signed 64-bit integer keeps the sender's text.
    bool on_uint64(std::uint64_t, string_view last, error_code &) { return AddNumber(last); }
    bool on_double(double, string_view last, error_code &) { return AddNumber(last); }

    bool on_bool(bool value, error_code &)
    {
        NewValue() = DataStore(value);
        return true;
    }

    bool on_null(error_code &)
    {
        NewValue();
        return true;
    }

    bool on_comment_part(string_view, error_code &) { return true; }
    bool on_comment(string_view, error_code &) { return true; }

    DataStore TakeResult() { return std::move(m_result); }

private:
    // Enough for a task document without growing, and small enough for the allocator's fast path.
    static constexpr std::size_t initialEntries = 14;

    // Where the entries of an open container begin, its own entry being the one before, and whether
    // its entries come with keys.
    struct Start
    {
        std::size_t entries;
        bool object;
    };

    bool Open(DataStore::Type type, error_code & error)
    {
        if (m_depth == m_starts.size())
        {
            error = boost::json::error::too_deep;
            return false;
        }
        // The document itself, when it is a container, waits on the stack like any other.
        DataStore & container = m_depth == 0 ? m_entries.emplace_back().value : NewValue();
        const bool object = type == DataStore::Type::Object;
        if (object)
            container.m_value.emplace<DataStore::Object>();
        else
            container.m_value.emplace<DataStore::Array>();
        m_starts[m_depth++] = Start{m_entries.size(), object};
        return true;
    }

    bool AddNumber(string_view last)
    {
        NewValue() = DataStore(DataStore::NumberValue{TakeText(last)});
        return true;
    }

    // The parts gathered so far and the last one; a text that came in one part, as most do, is
    // made straight from it.
    std::string TakeText(string_view last)
    {
        if (m_text.empty())
            return std::string(last.data(), last.size());
        m_text.append(last.data(), last.size());
        std::string text = std::move(m_text);
        m_text.clear();
        return text;
    }

    // Where the next value goes: the entry its key opened in an object, a new entry in an array, or
    // the result for a document that is a single scalar.
    DataStore & NewValue()
    {
        if (m_depth == 0)
            return m_result;
        if (m_starts[m_depth - 1].object)
            return m_entries.back().value;
        return m_entries.emplace_back().value;
    }

    // A container that closed at the top level is the document.
    bool Closed()
    {
        if (m_depth == 0)
        {
            m_result = std::move(m_entries.back().value);
            m_entries.pop_back();
        }
        return true;
    }

    // The last of duplicate keys wins, in the place of the first, as Insert would do.
    static void RemoveDuplicateKeys(DataStore::Object & members)
    {
        constexpr std::size_t smallObject = 16;
        if (members.size() < 2 || (members.size() <= smallObject && !HasDuplicateKeys(members)))
            return;
        std::vector<bool> duplicate(members.size(), false);
        bool any = false;
        auto merge = [&](std::size_t first, std::size_t later) {
            members[first].value = std::move(members[later].value);
            duplicate[later] = true;
            any = true;
        };
        if (members.size() <= smallObject)
        {
            for (std::size_t i = 1; i < members.size(); ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (!duplicate[j] && members[j].key == members[i].key)
                    {
                        merge(j, i);
                        break;
                    }
        }
        else
        {
            std::unordered_map<std::string_view, std::size_t> first;
            first.reserve(members.size());
            for (std::size_t i = 0; i < members.size(); ++i)
            {
                auto [it, inserted] = first.emplace(members[i].key, i);
                if (!inserted)
                    merge(it->second, i);
            }
        }
        if (!any)
            return;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < members.size(); ++i)
            if (!duplicate[i])
            {
                if (kept != i)
                    members[kept] = std::move(members[i]);
                ++kept;
            }
        members.resize(kept);
    }

    static bool HasDuplicateKeys(const DataStore::Object & members)
    {
        for (std::size_t i = 1; i < members.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (members[j].key == members[i].key)
                    return true;
        return false;
    }

    std::vector<DataStore::Member> m_entries;
    std::array<Start, maxDepth + 1> m_starts{};
    std::size_t m_depth = 0;
    // The string, key or number whose parts are still coming.
    std::string m_text;
    DataStore m_result;
};

// Writes compact JSON through a fixed buffer, so a small tree reaches the output in one write.
class JsonSerializer::Writer
{
public:
    explicit Writer(IDataOutput & output) noexcept : m_output(output) {}

    void Value(const DataStore & value)
    {
        const auto & stored = value.m_value;
        // The alternatives of the storage are declared in the order of Type.
        switch (static_cast<DataStore::Type>(stored.index()))
        {
        case DataStore::Type::Null: Raw("null"); break;
        case DataStore::Type::Boolean: Raw(*std::get_if<bool>(&stored) ? "true" : "false"); break;
        case DataStore::Type::Integer: Integer(*std::get_if<long long>(&stored)); break;
        case DataStore::Type::Number: Raw(std::get_if<DataStore::NumberValue>(&stored)->text); break;
        case DataStore::Type::String: String(*std::get_if<std::string>(&stored)); break;
        case DataStore::Type::Array:
        {
            Char('[');
            bool first = true;
            for (const DataStore & element : *std::get_if<DataStore::Array>(&stored))
            {
                if (!std::exchange(first, false))
                    Char(',');
                Value(element);
            }
            Char(']');
            break;
        }
        case DataStore::Type::Object:
        {
            Char('{');
            bool first = true;
            for (const DataStore::Member & member : *std::get_if<DataStore::Object>(&stored))
            {
                if (!std::exchange(first, false))
                    Char(',');
                String(member.key);
                Char(':');
                Value(member.value);
            }
            Char('}');
            break;
        }
        }
    }

    void Flush()
    {
        if (m_used > 0)
            m_output.Write(std::string_view(m_buffer, m_used));
        m_used = 0;
    }

private:
    void Char(char c)
    {
        if (m_used == sizeof m_buffer)
            Flush();
        m_buffer[m_used++] = c;
    }

    void Raw(std::string_view text)
    {
        if (text.size() > sizeof m_buffer - m_used)
        {
            Flush();
            if (text.size() > sizeof m_buffer)
            {
                m_output.Write(text);
                return;
            }
        }
        std::memcpy(m_buffer + m_used, text.data(), text.size());
        m_used += text.size();
    }

    void Integer(long long value)
    {
        char digits[24];
        auto result = std::to_chars(digits, digits + sizeof digits, value);
        Raw(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
    }

    // Boost.JSON does the quoting and escaping; a text with nothing to escape, the common case, is
    // copied as it stands. Bytes that are not UTF-8 pass through unchanged either way.
    void String(std::string_view text)
    {
        if (!NeedsEscapes(text))
        {
            if (text.size() + 2 <= sizeof m_buffer - m_used)
            {
                char * out = m_buffer + m_used;
                out[0] = '"';
                std::memcpy(out + 1, text.data(), text.size());
                out[text.size() + 1] = '"';
                m_used += text.size() + 2;
                return;
            }
            Char('"');
            Raw(text);
            Char('"');
            return;
        }
        m_strings.reset(boost::json::string_view(text.data(), text.size()));
        while (!m_strings.done())
        {
            if (m_used == sizeof m_buffer)
                Flush();
            m_used += m_strings.read(m_buffer + m_used, sizeof m_buffer - m_used).size();
        }
    }

    // What Boost.JSON escapes: control characters, the quote and the backslash. Every key and text of
    // a tree passes through here, so a text is tested sixteen bytes at a time where SSE2 is there,
    // else eight, the last block overlapping the ones before.
    static bool NeedsEscapes(std::string_view text) noexcept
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

#if defined(__SSE2__)
    static bool BlockNeedsEscapes(const char * bytes) noexcept
    {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
        const __m128i lastControl = _mm_set1_epi8(0x1f);
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, lastControl), lastControl);
        const __m128i quote = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
        const __m128i backslash = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
        return _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))) != 0;
    }
#endif

    static bool WordNeedsEscapes(const char * bytes) noexcept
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

    IDataOutput & m_output;
    boost::json::serializer m_strings;
    std::size_t m_used = 0;
    char m_buffer[4096];
};

void JsonSerializer::Serialize(const DataStore & value, const DataOutputPtr & output)
{
    Writer writer(*output);
    writer.Value(value);
    writer.Flush();
}

DataStore JsonSerializer::Deserialize(const DataInputPtr & input)
{
    boost::json::parse_options options;
    options.max_depth = maxDepth;
    options.allow_invalid_utf8 = true;
    boost::json::basic_parser<Reader> parser(options);

    boost::json::error_code error;
    std::size_t offset = 0;
    auto fail = [&](const std::string & reason) {
        throw DataError("JSON text malformed at offset " + std::to_string(offset) + ": " + reason);
    };
    // Each chunk is parsed knowing whether another follows, so that text that comes in one piece is
    // parsed in one go, without the parser saving its state for more.
    std::string_view chunk = input->Read();
    while (true)
    {
        const std::string_view next = chunk.empty() ? std::string_view() : input->Read();
        const std::size_t parsed = parser.write_some(!next.empty(), chunk.data(), chunk.size(), error);
        offset += parsed;
        if (error)
            fail(error.message());
        if (parsed < chunk.size())
            fail("unexpected text after the JSON value");
        if (next.empty())
            break;
        chunk = next;
    }
    return parser.handler().TakeResult();
}

} // namespace Kelstra::Core
