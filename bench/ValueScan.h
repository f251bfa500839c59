#pragma once

#include <string>
#include <string_view>

// How the router benchmark's raw forwarder and its services read a task text: a byte scan for a key,
// no JSON parsed. The library writes its keys without spaces and a key's text never occurs escaped
// inside a value, so the first match is the key's; a value is taken up to the next quote.
namespace Kelstra::Tandrel::Bench::ValueScan {

// What precedes the value of key in the text: "key":"
inline std::string Pattern(std::string_view key) { return "\"" + std::string(key) + "\":\""; }

// The value after the first occurrence of pattern, or empty when there is none.
inline std::string_view Find(std::string_view text, std::string_view pattern)
{
    const std::size_t start = text.find(pattern);
    if (start == std::string_view::npos)
        return {};
    const std::size_t from = start + pattern.size();
    const std::size_t end = text.find('"', from);
    return end == std::string_view::npos ? std::string_view() : text.substr(from, end - from);
}

} // namespace Kelstra::Tandrel::Bench::ValueScan
