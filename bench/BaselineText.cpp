/*
 * Makes and takes apart the short texts of a task: ids, version lists and log lines. JoinVersions
 * and SplitVersions mirror each other around ';', while CallLine and KindLine add up the length
 * first and then append into one reserved string.
 */
#include "BaselineText.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace Kelstra::Tandrel::Bench::BaselineText {

std::string NextTaskId()
{
    // fetch_add returns the number before the addition, so the first id is "1", and threads that
    // call at once get different ids.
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
    // Drops the ';' after the last version. An empty list has none to drop, and pop_back on an
    // empty string is undefined.
    if (!text.empty())
        text.pop_back();
    return text;
}

std::vector<ApiVersion> SplitVersions(std::string_view text)
{
    std::vector<ApiVersion> versions;
    // Two separators make three pieces: "a;b;" splits into "a", "b" and an empty piece. An empty
    // text still makes one.
    versions.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ';')) + 1);
    std::string piece;
    for (std::size_t start = 0;;)
    {
        const std::size_t end = text.find(';', start);
        // For the last piece end is npos, and substr cuts the oversized length down to what is
        // left.
        piece.assign(text.substr(start, end - start));
        versions.push_back(ApiVersion::FromString(piece));
        if (end == std::string_view::npos)
            return versions;
        start = end + 1;
    }
}

namespace {

constexpr std::string_view from = "from ";
constexpr std::string_view to = " to ";

} // namespace

// Open called from a to b with x and 42 gives "from a to b cmd = Open {x;42;} ver = " and the
// version; the last value has its ';' too.
std::string CallLine(std::string_view sender, std::string_view target, const CallLineParts & call)
{
    constexpr std::string_view command = " cmd = ";
    constexpr std::string_view open = " {";
    constexpr std::string_view close = "} ver = ";
    const std::string version = ApiVersion::ToString(call.version);
    // Must match the appends below, including one ';' per value; a part left out here could cost a
    // second allocation.
    std::size_t size = from.size() + sender.size() + to.size() + target.size() + command.size() + call.name.size() +
        open.size() + close.size() + version.size();
    for (const std::string_view value : call.values)
        size += value.size() + 1;
    std::string line;
    line.reserve(size);
    line.append(from).append(sender).append(to).append(target);
    line.append(command).append(call.name).append(open);
    for (const std::string_view value : call.values)
    {
        line += value;
        line += ';';
    }
    line.append(close).append(version);
    return line;
}

std::string KindLine(std::string_view sender, std::string_view target, TaskDetails::Type type)
{
    constexpr std::string_view kindIs = " type = ";
    const std::string_view kind = TaskDetails::TypeName(type);
    std::string line;
    line.reserve(from.size() + sender.size() + to.size() + target.size() + kindIs.size() + kind.size());
    line.append(from).append(sender).append(to).append(target).append(kindIs).append(kind);
    return line;
}

} // namespace Kelstra::Tandrel::Bench::BaselineText
