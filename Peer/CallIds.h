#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace Kelstra::Tandrel::Peer {

// The ids of one peer's tasks: a random tag drawn when the peer is made, then a counter
// ("3f9a0c1d5e7b2a64.17"). A peer restarted under the same name draws another tag, so no answer meant
// for its predecessor carries one of its ids. Next may be called from any thread.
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
