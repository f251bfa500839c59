#include "Peer/CallIds.h"

#include <cerrno>
#include <charconv>
#include <random>

namespace Kelstra::Tandrel::Peer {

CallIds::CallIds()
    : m_prefix(RandomTag(16) + ".")
{
}

std::string CallIds::Next() { return m_prefix + std::to_string(m_next.fetch_add(1, std::memory_order_relaxed)); }

bool CallIds::WasIssued(const std::string & id) const
{
    if (id.compare(0, m_prefix.size(), m_prefix) != 0)
        return false;
    std::uint64_t number = 0;
    const char * end = id.data() + id.size();
    const auto [stop, error] = std::from_chars(id.data() + m_prefix.size(), end, number);
    return error == std::errc() && stop == end && number > 0 && number < m_next.load(std::memory_order_relaxed);
}

std::string CallIds::RandomTag(std::size_t digits)
{
    static const char hex[] = "0123456789abcdef";
    std::random_device source;
    std::string tag;
    while (tag.size() < digits)
    {
        unsigned bits = source();
        for (int i = 0; i < 8 && tag.size() < digits; ++i, bits >>= 4)
            tag += hex[bits & 0xf];
    }
    return tag;
}

std::string CallIds::DefaultName()
{
    const std::string program = program_invocation_short_name;
    return (program.empty() ? std::string("peer") : program) + "-" + RandomTag(8);
}

} // namespace Kelstra::Tandrel::Peer
