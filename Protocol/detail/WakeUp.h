#pragma once

#include "Protocol/Export.h"
#include "Protocol/detail/Descriptor.h"

namespace Kelstra::Tandrel::Protocol {

// A wake-up that a poll of descriptors waits on beside the sockets' ZMQ_FD: an eventfd on POSIX, a
// loopback UDP socket sending to itself on Windows (whose poll takes sockets only). Exported for the
// peer library and the router, not installed.
class TANDREL_PROTOCOL_EXPORT WakeUp
{
public:
    // Throws std::runtime_error when the system has no descriptor to give.
    WakeUp();
    ~WakeUp();

    WakeUp(const WakeUp &) = delete;
    WakeUp & operator=(const WakeUp &) = delete;

    Descriptor Get() const noexcept { return m_descriptor; }
    // Makes the descriptor readable until Take; from any thread.
    void Give() const noexcept;
    // Takes back every Give so far; by the thread that polls it.
    void Take() const noexcept;

private:
    Descriptor m_descriptor;
};

} // namespace Kelstra::Tandrel::Protocol
