#pragma once

#include "Core/DataStore.h"
#include "Core/IDataOutput.h"
#include "Core/JsonSerializer.h"
#include "Core/detail/JsonEscapes.h"

#include <boost/json/serializer.hpp>

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace Kelstra::Core {

// Writes compact JSON through a fixed buffer, so a small tree reaches the output in one write.
class JsonSerializer::Writer
{
public:
    explicit Writer(IDataOutput & output) noexcept
        : m_output(output)
    {
    }

    void Value(const DataStore & value)
    {
        const auto & stored = value.m_value;
        // The alternatives of the storage are declared in the order of Type.
        switch (static_cast<DataStore::Type>(stored.index()))
        {
        case DataStore::Type::Null:
            Raw("null");
            break;
        case DataStore::Type::Boolean:
            Raw(*std::get_if<bool>(&stored) ? "true" : "false");
            break;
        case DataStore::Type::Integer:
            Integer(*std::get_if<long long>(&stored));
            break;
        case DataStore::Type::Number:
            Raw(std::get_if<DataStore::NumberValue>(&stored)->text);
            break;
        case DataStore::Type::String:
            String(*std::get_if<std::string>(&stored));
            break;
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
        if (!JsonEscapes::NeedsEscapes(text))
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

    IDataOutput & m_output;
    boost::json::serializer m_strings;
    std::size_t m_used = 0;
    char m_buffer[4096];
};

} // namespace Kelstra::Core
