#pragma once

#include "Core/Export.h"
#include "Core/Version.h"

#include <string>

namespace Kelstra::Core::Util {

// The first count components of version in decimal, joined by separator; a count of 0 writes all four.
// Throws std::invalid_argument for a count outside 0 to 4.
TANDREL_EXPORT std::string VersionToString(const Version & version, int count, const std::string & separator);

// Parses one to four decimal components (each an optional "-" and digits, within the signed 32-bit
// range) joined by separator; missing trailing components are 0 and the empty text is 0.0.0.0.
// Throws std::invalid_argument naming the text for anything else, and for an empty separator.
TANDREL_EXPORT Version VersionFromString(const std::string & text, const std::string & separator);

} // namespace Kelstra::Core::Util
