#include "Core/JsonSerializer.h"

#include "Core/DataError.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/serializer.hpp>

#include <charconv>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

namespace Kelstra::Core {

// Builds a DataStore straight from Boost.JSON's parse events.
class JsonSerializer::Reader
{
public:
    static constexpr std::size_t max_array_size = -1;
    static constexpr std::size_t max_object_size = -1;
    static constexpr std::size_t max_string_size = -1;
    static constexpr std::size_t max_key_size = -1;

    using error_code = boost::json::error_code;
    using string_view = boost::json::string_view;

    bool on_document_begin(error_code &) { return true; }
    bool on_document_end(error_code &) { return true; }

    bool on_array_begin(error_code &)
    {
        m_open.emplace_back(DataStore::Type::Array);
        return true;
    }

    bool on_array_end(std::size_t, error_code &)
    {
        return Close();
    }

    bool on_object_begin(error_code &)
    {
        m_open.emplace_back(DataStore::Type::Object);
        return true;
    }

    bool on_object_end(std::size_t, error_code &)
    {
        RemoveDuplicateKeys(std::get<DataStore::Object>(m_open.back().m_value));
        return Close();
    }

    bool on_string_part(string_view part, std::size_t, error_code &)
    {
        m_text.append(part.data(), part.size());
        return true;
    }

    bool on_string(string_view last, std::size_t, error_code &)
    {
        m_text.append(last.data(), last.size());
        return Add(DataStore(std::exchange(m_text, std::string())));
    }

    bool on_key_part(string_view part, std::size_t, error_code &)
    {
        m_key.append(part.data(), part.size());
        return true;
    }

    bool on_key(string_view last, std::size_t, error_code &)
    {
        m_key.append(last.data(), last.size());
        m_keys.push_back(std::exchange(m_key, std::string()));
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
        return Add(DataStore(static_cast<long long>(value)));
    }

    // Anything that is not a signed 64-bit integer keeps the sender's text.
    bool on_uint64(std::uint64_t, string_view last, error_code &) { return AddNumber(last); }
    bool on_double(double, string_view last, error_code &) { return AddNumber(last); }

    bool on_bool(bool value, error_code &) { return Add(DataStore(value)); }
    bool on_null(error_code &) { return Add(DataStore()); }
    bool on_comment_part(string_view, error_code &) { return true; }
    bool on_comment(string_view, error_code &) { return true; }

    DataStore TakeResult() { return std::move(m_result); }

private:
    bool AddNumber(string_view last)
    {
        m_text.append(last.data(), last.size());
        return Add(DataStore(DataStore::NumberValue{std::exchange(m_text, std::string())}));
    }

    bool Add(DataStore && value)
    {
        if (m_open.empty())
        {
            m_result = std::move(value);
            return true;
        }
        DataStore & parent = m_open.back();
        if (auto * array = std::get_if<DataStore::Array>(&parent.m_value))
        {
            array->push_back(std::move(value));
        }
        else
        {
            std::get<DataStore::Object>(parent.m_value).push_back(DataStore::Member{std::move(m_keys.back()), std::move(value)});
            m_keys.pop_back();
        }
        return true;
    }

    bool Close()
    {
        DataStore done = std::move(m_open.back());
        m_open.pop_back();
        return Add(std::move(done));
    }

    // The last of duplicate keys wins, in the place of the first, as Insert would do.
    static void RemoveDuplicateKeys(DataStore::Object & members)
    {
        constexpr std::size_t smallObject = 16;
        if (members.size() < 2)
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

    std::vector<DataStore> m_open;
    std::vector<std::string> m_keys;
    std::string m_text;
    std::string m_key;
    DataStore m_result;
};

// Writes compact JSON through a fixed buffer, so a small tree reaches the output in one write.
class JsonSerializer::Writer
{
public:
    explicit Writer(IDataOutput & output) noexcept : m_output(output) {}

    void Value(const DataStore & value)
    {
        switch (value.GetType())
        {
        case DataStore::Type::Null: Raw("null"); break;
        case DataStore::Type::Boolean: Raw(std::get<bool>(value.m_value) ? "true" : "false"); break;
        case DataStore::Type::Integer: Integer(std::get<long long>(value.m_value)); break;
        case DataStore::Type::Number: Raw(std::get<DataStore::NumberValue>(value.m_value).text); break;
        case DataStore::Type::String: String(std::get<std::string>(value.m_value)); break;
        case DataStore::Type::Array:
        {
            Char('[');
            bool first = true;
            for (const DataStore & element : std::get<DataStore::Array>(value.m_value))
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
            for (const DataStore::Member & member : std::get<DataStore::Object>(value.m_value))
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

    // Boost.JSON does the quoting and escaping; bytes that are not UTF-8 pass through unchanged.
    void String(std::string_view text)
    {
        m_strings.reset(boost::json::string_view(text.data(), text.size()));
        while (!m_strings.done())
        {
            if (m_used == sizeof m_buffer)
                Flush();
            m_used += m_strings.read(m_buffer + m_used, sizeof m_buffer - m_used).size();
        }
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
    for (std::string_view chunk = input->Read(); !chunk.empty(); chunk = input->Read())
    {
        const std::size_t parsed = parser.write_some(true, chunk.data(), chunk.size(), error);
        offset += parsed;
        if (error)
            fail(error.message());
        if (parsed < chunk.size())
            fail("unexpected text after the JSON value");
    }
    parser.write_some(false, nullptr, 0, error);
    if (error)
        fail(error.message());
    return parser.handler().TakeResult();
}

} // namespace Kelstra::Core
