#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace Kelstra::Tandrel::Peer {

// The ids of one peer's tasks: a random tag of ten characters drawn when the peer is made (60 bits),
// then a counter in the same 64 characters, most significant first ("q3Vf9-xZ0a1", "q3Vf9-xZ0a2", ...,
// "q3Vf9-xZ0a10" for the 64th). A peer restarted under the same name draws another tag, so no answer meant for its
// predecessor carries one of its ids. The first 2^30 ids fit the small-string buffer and take no
// allocation. Next may be called from any thread.
class CallIds
{
public:
    CallIds();

    std::string Next();
    // Whether id is one this source has given out.
    bool WasIssued(const std::string & id) const;

    // lowercase hex digits from the system's random source.
    static std::string RandomTag(std::size_t digits);
    // The program's name and a random tag, for a peer that was given no name.
    static std::string DefaultName();

private:
    std::string m_prefix;
    std::atomic<std::uint64_t> m_next{1};
};

} // namespace Kelstra::Tandrel::Peer
