/*
 * Wakes an owner thread over an inproc PAIR pair and waits until it has taken the message. The
 * frame travels one way through the sockets, and the answer comes back through the m_taken
 * counter.
 */
#include "RawWakeUp.h"

#include "CpuPin.h"
#include "Endpoints.h"
#include "WaitForChange.h"

#include <zmq.h>

#include <string>

namespace Kelstra::Tandrel::Bench {

namespace {

constexpr int warmUpWakeUps = 1000;
constexpr long ownerPollMs = 100;

} // namespace

RawWakeUp::RawWakeUp(std::optional<int> ownerCpu)
    : m_context(RawZmq::MakeContext())
{
    const std::string endpoint = Endpoints::Make(Endpoints::Transport::Inproc);
    m_waker = RawZmq::MakeSocket(m_context.get(), ZMQ_PAIR, endpoint, true, "event_sender");
    m_listener = RawZmq::MakeSocket(m_context.get(), ZMQ_PAIR, endpoint, false, "event_listen");
    m_owner = std::thread([this, ownerCpu] {
        const CpuPin pin(ownerCpu);
        zmq_pollitem_t item{m_listener.get(), 0, ZMQ_POLLIN, 0};
        while (!m_stop.load(std::memory_order_acquire))
        {
            // A poll that times out returns 0, so m_stop is looked at again at least about every
            // 100 ms.
            if (zmq_poll(&item, 1, ownerPollMs) > 0 && (item.revents & ZMQ_POLLIN) != 0 &&
                !RawZmq::Receive(m_listener.get()).empty())
                m_taken.fetch_add(1, std::memory_order_release);
        }
    });
    for (int i = 0; i < warmUpWakeUps; ++i)
        WakeAndWait();
}

RawWakeUp::~RawWakeUp()
{
    m_stop.store(true, std::memory_order_release);
    // Ends a poll in progress at once instead of after its timeout.
    zmq_send(m_waker.get(), "msg", 3, 0);
    m_owner.join();
}

void RawWakeUp::WakeAndWait()
{
    // Read before the send: the owner could otherwise count the message first, and the wait would
    // see no change.
    const std::int64_t before = m_taken.load(std::memory_order_acquire);
    zmq_send(m_waker.get(), "msg", 3, 0);
    WaitForChange(m_taken, before);
}

} // namespace Kelstra::Tandrel::Bench
