#pragma once

#include <cstdint>

namespace Kelstra::Core {

// A four-component version number, components in writing order.
struct Version
{
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t build = 0;
    std::int32_t revision = 0;

    bool operator==(const Version & other) const noexcept
    {
        return major == other.major && minor == other.minor && build == other.build && revision == other.revision;
    }
    bool operator!=(const Version & other) const noexcept { return !(*this == other); }
};

} // namespace Kelstra::Core
