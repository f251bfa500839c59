#pragma once

#include "IPC/Version/ApiVersion.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The text of a version list as a task carries it: the versions' text forms joined by ";".
//
// Not installed: header-only, so that the library (a task's lists) and the tools (the lists users
// write on the command line) share it without a symbol exported from either.
namespace Kelstra::Tandrel::VersionListText {

// The empty list is the empty text.
inline std::string Join(const std::vector<ApiVersion> & versions)
{
    std::string text;
    for (const ApiVersion & version : versions)
    {
        text += ApiVersion::ToString(version);
        text += ';';
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

// Every ";" ends a piece, so n separators give n + 1 pieces, empty ones included: the pieces of
// boost::algorithm::split with is_any_of(";") and token_compress_off (written out here because
// Boost's type-erased finder cost more than parsing the versions).
inline std::size_t PieceCount(std::string_view text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), ';')) + 1;
}

// The length of the longest piece, so that a list's versions can be bounded before any is parsed.
inline std::size_t LongestPiece(std::string_view text)
{
    std::size_t longest = 0;
    for (std::size_t start = 0;;)
    {
        const std::size_t end = std::min(text.find(';', start), text.size());
        longest = std::max(longest, end - start);
        if (end == text.size())
            return longest;
        start = end + 1;
    }
}

// A list kept as long as its member is registered has its number of versions and each one's length
// bounded: throws std::invalid_argument, naming the list's key, when text has more than maxVersions
// pieces or one longer than maxSize.
inline void CheckBounds(std::string_view text, std::string_view key, std::size_t maxVersions, std::size_t maxSize)
{
    if (const std::size_t count = PieceCount(text); count > maxVersions)
        throw std::invalid_argument(std::to_string(count) + " versions in " + std::string(key) +
                                    ", more than the limit of " + std::to_string(maxVersions));
    if (const std::size_t longest = LongestPiece(text); longest > maxSize)
        throw std::invalid_argument("a version of " + std::to_string(longest) + " bytes in " + std::string(key) +
                                    ", more than the limit of " + std::to_string(maxSize));
}

// Calls read(piece) for each piece in order; what read throws passes through.
template <typename Read>
void ForEachPiece(std::string_view text, Read && read)
{
    for (std::size_t start = 0;;)
    {
        const std::size_t end = text.find(';', start);
        read(text.substr(start, end - start)); // the last piece runs to the end
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

// The versions of a list's text, as ApiVersion::FromString reads each piece (an empty one is
// 0.0.0.0); what it throws for a malformed piece passes through.
inline std::vector<ApiVersion> Parse(std::string_view text)
{
    std::vector<ApiVersion> versions;
    versions.reserve(PieceCount(text));
    std::string piece;
    ForEachPiece(text, [&](std::string_view view) {
        piece.assign(view);
        versions.push_back(ApiVersion::FromString(piece));
    });
    return versions;
}

} // namespace Kelstra::Tandrel::VersionListText
