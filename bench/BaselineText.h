#pragma once

#include "IPC/Task/TaskDetails.h"
#include "IPC/Version/ApiVersion.h"

#include <boost/container/small_vector.hpp>

#include <string>
#include <string_view>
#include <vector>

// The texts that the hand-written baselines put into a task document, made the way a task makes
// them, so that a baseline does the same logical work as the library. Copies on purpose, not calls
// into the library's code (IPC/Version/detail/VersionListText.h, Task::ToString): a baseline that shared the
// library's code would slow down with it and hide the very change it is there to show.
namespace Kelstra::Tandrel::Bench::BaselineText {

// The next id of this program's own counter, as decimal text.
std::string NextTaskId();
// The text forms joined by ";".
std::string JoinVersions(const std::vector<ApiVersion> & versions);
// Split at every ";", adjacent separators kept apart, each piece parsed; the loop a task reads with.
std::vector<ApiVersion> SplitVersions(std::string_view text);
// What the log line shows of a call, read in place as the library's line reads it.
struct CallLineParts
{
    ApiVersion version{0, 0, 0, 0, std::string()};
    std::string_view name;
    boost::container::small_vector<std::string_view, 8> values;
};
// The log line of a task with a call, and of one without, written in one allocation.
std::string CallLine(std::string_view sender, std::string_view target, const CallLineParts & call);
std::string KindLine(std::string_view sender, std::string_view target, TaskDetails::Type type);

} // namespace Kelstra::Tandrel::Bench::BaselineText
