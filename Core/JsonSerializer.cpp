#include "Core/JsonSerializer.h"

#include "Core/DataError.h"
#include "Core/detail/JsonReader.h"
#include "Core/detail/JsonWriter.h"

#include <boost/json/basic_parser_impl.hpp>

#include <string>
#include <string_view>

namespace Kelstra::Core {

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
