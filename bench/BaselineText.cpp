#include "BaselineText.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <atomic>
#include <cstdint>

namespace Kelstra::Tandrel::Bench::BaselineText {

std::string NextTaskId()
{
    static std::atomic<std::int64_t> lastId{0};
    return std::to_string(lastId.fetch_add(1, std::memory_order_seq_cst) + 1);
}

std::string JoinVersions(const std::vector<ApiVersion> & versions)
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

std::vector<ApiVersion> SplitVersions(std::string_view text)
{
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, text, boost::algorithm::is_any_of(";"), boost::algorithm::token_compress_off);
    std::vector<ApiVersion> versions;
    versions.reserve(pieces.size());
    for (const std::string & piece : pieces)
        versions.push_back(ApiVersion::FromString(piece));
    return versions;
}

} // namespace Kelstra::Tandrel::Bench::BaselineText
