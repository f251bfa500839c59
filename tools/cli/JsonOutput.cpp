/*
 * Builds JSON text from typed result values and from plain lists of strings. Results passes each
 * value through Typed, which picks a JSON number, boolean or string, and then decides whether to
 * write the original text or Boost.JSON's form of it. Texts leaves the whole document to
 * Boost.JSON.
 */
#include "cli/JsonOutput.h"

#include "Peer/ValueText.h"

#include <boost/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <regex>
#include <stdexcept>

namespace Kelstra::Tandrel::Tools {

namespace {

boost::json::value Typed(const std::string & type, const std::string & text)
{
    try
    {
        if (type == Peer::ValueText<std::int64_t>::typeName)
        {
            // The sign picks the parser: a text without a minus is read as unsigned, so a value
            // above 9223372036854775807 still has a type that can hold it.
            if (!text.empty() && text.front() == '-')
                return Peer::ValueText<std::int64_t>::Parse(text);
            return Peer::ValueText<std::uint64_t>::Parse(text);
        }
        if (type == Peer::ValueText<double>::typeName)
        {
            const double value = Peer::ValueText<double>::Parse(text);
            // JSON has no inf or nan, so such a value falls through to the string at the end.
            if (std::isfinite(value))
                return value;
        }
        if (type == Peer::ValueText<bool>::typeName)
            return Peer::ValueText<bool>::Parse(text);
    }
    catch (const std::invalid_argument &)
    {
        // Not a value of its type: the text itself, so that nothing is lost.
    }
    return boost::json::string(text);
}

} // namespace

std::string JsonOutput::Results(const Peer::Values & values)
{
    // A number is written as its text where that is JSON already ("0.5", not Boost.JSON's "5E-1").
    static const std::regex jsonNumber("-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][-+]?[0-9]+)?");
    std::string text = "{\"results\":[";
    // Types and values are parallel lists; the second bound keeps the index inside types when that
    // list is the shorter one.
    for (std::size_t i = 0; i < values.Size() && i < values.types.size(); ++i)
    {
        const std::string & type = values.types[i];
        const boost::json::value value = Typed(type, values.values[i]);
        // The number test comes first, so a text that merely looks numeric, such as a string value
        // 42, stays quoted. A number written 007 fails the pattern and is written from its parsed
        // value, since JSON allows no leading zeros.
        const bool verbatim = value.is_number() && std::regex_match(values.values[i], jsonNumber);
        text += (i == 0 ? "{\"type\":" : ",{\"type\":") + boost::json::serialize(boost::json::string(type)) +
            ",\"value\":" + (verbatim ? values.values[i] : boost::json::serialize(value)) + "}";
    }
    return text + "]}";
}

std::string JsonOutput::Texts(const std::string & key, const std::vector<std::string> & texts)
{
    boost::json::array array;
    for (const std::string & text : texts)
        array.emplace_back(boost::json::string(text));
    return boost::json::serialize(boost::json::object{{key, std::move(array)}});
}

} // namespace Kelstra::Tandrel::Tools
