#pragma once

#include <boost/json.hpp>

#include <string>

namespace TestSupport {

// Reads a task's JSON text with Boost.JSON's own DOM, independently of the library's reader.
inline boost::json::object Dom(const std::string & text)
{
    boost::json::parse_options options;
    options.allow_invalid_utf8 = true;
    return boost::json::parse(text, {}, options).as_object();
}

} // namespace TestSupport
