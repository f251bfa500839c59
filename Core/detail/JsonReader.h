#pragma once

#include "Core/DataStore.h"
#include "Core/JsonSerializer.h"
#include "Core/detail/JsonDuplicateKeys.h"

#include <boost/json/basic_parser.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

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

    std::vector<DataStore::Member> m_entries;
    std::array<Start, maxDepth + 1> m_starts{};
    std::size_t m_depth = 0;
    // The string, key or number whose parts are still coming.
    std::string m_text;
    DataStore m_result;
};

} // namespace Kelstra::Core
