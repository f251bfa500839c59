#pragma once

#include "IPC/Version/ApiVersion.h"

#include <string>
#include <vector>

namespace Kelstra::Tandrel::Tools {

// A list of versions as a user writes it: the text of a task's list (IPC/Version/detail/VersionListText.h),
// with at least one version and none empty. Throws std::invalid_argument naming the offending piece.
std::vector<ApiVersion> ParseVersionList(const std::string & text);

// The text forms joined by ";", as a task carries them.
std::string FormatVersionList(const std::vector<ApiVersion> & versions);

} // namespace Kelstra::Tandrel::Tools
