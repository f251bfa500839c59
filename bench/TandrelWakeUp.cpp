#include "TandrelWakeUp.h"

#include "CpuPin.h"
#include "Endpoints.h"
#include "WaitForChange.h"

namespace Kelstra::Tandrel::Bench {

namespace {

constexpr int warmUpWakeUps = 1000;
// How long the owner waits before it looks at its stop flag again.
constexpr long ownerPollMs = 100;

} // namespace

TandrelWakeUp::TandrelWakeUp(std::optional<int> ownerCpu)
    : m_context(std::make_shared<zmqpp::context>())
    , m_poller(Endpoints::Make(Endpoints::Transport::Inproc), m_context)
    , m_owner([this, ownerCpu] {
        const CpuPin pin(ownerCpu);
        while (!m_stop.load(std::memory_order_acquire))
        {
            // An interrupted poll may leave the flags of the one before.
            if (m_poller.poll(ownerPollMs) && m_poller.isAwakened())
                m_taken.fetch_add(1, std::memory_order_release);
        }
    })
{
    for (int i = 0; i < warmUpWakeUps; ++i)
        WakeAndWait();
}

TandrelWakeUp::~TandrelWakeUp()
{
    // Set before the wake-up, so that the owner finds it on leaving poll.
    m_stop.store(true, std::memory_order_release);
    m_poller.awakePoller();
    m_owner.join();
}

void TandrelWakeUp::WakeAndWait()
{
    // Read before waking: a count taken afterwards could already include this wake-up, and the
    // wait would not end.
    const std::int64_t before = m_taken.load(std::memory_order_acquire);
    m_poller.awakePoller();
    WaitForChange(m_taken, before);
}

} // namespace Kelstra::Tandrel::Bench
