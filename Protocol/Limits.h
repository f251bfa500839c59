#pragma once

#include <cstddef>
#include <cstdint>

// The bounds that the router's and the peers' settings share, each defined once.
namespace Kelstra::Tandrel::Protocol::Limits {

// The longest check interval (and a peer's reconnect interval) either side takes, in milliseconds:
// an hour. The shortest is 1 ms.
inline constexpr std::uint64_t longestIntervalMs = 3600000;
// The smallest setting of the longest task text: a Hello and its answer must fit in it.
inline constexpr std::size_t smallestMaxTaskSize = 256;
// The longest names and the most versions of a list that a router may be set to take; a peer takes
// as much from its router, whatever the router was set to.
inline constexpr std::size_t longestNameSize = 65536;
inline constexpr std::size_t mostVersions = 4096;

} // namespace Kelstra::Tandrel::Protocol::Limits
