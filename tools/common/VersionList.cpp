#include "common/VersionList.h"

#include <stdexcept>

namespace Kelstra::Tandrel::Tools {

std::vector<ApiVersion> ParseVersionList(const std::string & text)
{
    std::vector<ApiVersion> versions;
    std::string::size_type start = 0;
    while (true)
    {
        const std::string::size_type end = text.find(';', start);
        const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (piece.empty())
            throw std::invalid_argument("empty version in the list '" + text + "'");
        try
        {
            versions.push_back(ApiVersion::FromString(piece));
        }
        catch (const std::invalid_argument & error)
        {
            throw std::invalid_argument("bad version '" + piece + "': " + error.what());
        }
        if (end == std::string::npos)
            return versions;
        start = end + 1;
    }
}

std::string FormatVersionList(const std::vector<ApiVersion> & versions)
{
    std::string text;
    for (const ApiVersion & version : versions)
    {
        if (!text.empty())
            text += ';';
        text += version.ToString();
    }
    return text;
}

} // namespace Kelstra::Tandrel::Tools
