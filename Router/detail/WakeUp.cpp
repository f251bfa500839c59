#include "Router/detail/WakeUp.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace Kelstra::Tandrel::Routing {

WakeUp::WakeUp()
    : m_descriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_descriptor < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd for the router's wake-up");
}

WakeUp::~WakeUp() { close(m_descriptor); }

void WakeUp::Give() noexcept
{
    // Fails only when the counter is full, and a full counter wakes as well.
    const std::uint64_t one = 1;
    static_cast<void>(write(m_descriptor, &one, sizeof one));
}

void WakeUp::Take() noexcept
{
    std::uint64_t count = 0;
    static_cast<void>(read(m_descriptor, &count, sizeof count));
}

} // namespace Kelstra::Tandrel::Routing
