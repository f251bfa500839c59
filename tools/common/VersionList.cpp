#include "common/VersionList.h"

#include "IPC/Version/detail/VersionListText.h"

#include <stdexcept>
#include <string_view>

namespace Kelstra::Tandrel::Tools {

std::vector<ApiVersion> ParseVersionList(const std::string & text)
{
    std::vector<ApiVersion> versions;
    VersionListText::ForEachPiece(text, [&](std::string_view piece) {
        if (piece.empty())
            throw std::invalid_argument("empty version in the list '" + text + "'");
        const std::string pieceText(piece);
        try
        {
            versions.push_back(ApiVersion::FromString(pieceText));
        }
        catch (const std::invalid_argument & error)
        {
            // Wrapped so that the message names the piece at fault within a longer list.
            throw std::invalid_argument("bad version '" + pieceText + "': " + error.what());
        }
    });
    return versions;
}

std::string FormatVersionList(const std::vector<ApiVersion> & versions) { return VersionListText::Join(versions); }

} // namespace Kelstra::Tandrel::Tools
