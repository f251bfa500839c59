#pragma once

namespace Kelstra::Tandrel::Routing {

// A wake-up that any thread may give and that its owner polls for as a file descriptor beside its
// sockets' (an eventfd): cheaper to watch than a socket, and safe to give from any thread at once.
class WakeUp
{
public:
    // Throws std::system_error when the descriptor cannot be made.
    WakeUp();
    ~WakeUp();

    WakeUp(const WakeUp &) = delete;
    WakeUp & operator=(const WakeUp &) = delete;

    // Readable from the first Give until Take.
    int Descriptor() const noexcept { return m_descriptor; }
    void Give() noexcept;
    void Take() noexcept;

private:
    int m_descriptor;
};

} // namespace Kelstra::Tandrel::Routing
