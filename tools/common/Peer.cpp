/*
 * Keeps one peer registered with its router and passes other tasks to the owner. Connect and
 * Receive both loop over Next, which sends a due ConnectionCheck, reads one text or polls, and
 * lets Consume take out the router's bookkeeping answers. m_helloId holds the id of the Hello
 * still waiting for its answer, and m_registered follows what the router last said. Checks go out
 * only while the owner is inside Connect or Receive, so an owner that stays away too long falls
 * silent to the router.
 */
#include "common/Peer.h"

#include "IPC/Utils/Wirekit.h"
#include "common/TaskCheck.h"
#include "common/VersionList.h"

#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>

namespace Kelstra::Tandrel::Tools {

namespace {

std::string WakeEndpoint()
{
    // Gives each peer of the process its own inproc name, as two sockets of one context cannot
    // bind the same one. Atomic, so peers may be made on several threads.
    static std::atomic<unsigned> counter{0};
    return "inproc://tandrel-peer-wake-" + std::to_string(++counter);
}

} // namespace

Peer::Peer(std::shared_ptr<zmqpp::context> context, Settings settings)
    : m_settings(std::move(settings))
    , m_context(std::move(context))
    , m_socket(Wirekit::CreateSocket<Wirekit::Attach::Connect>(m_settings.routerEndpoint, m_settings.name,
                                                               zmqpp::socket_type::dealer, *m_context))
    , m_poller(WakeEndpoint(), m_context)
    , m_nextCheck(Clock::now() + m_settings.checkInterval)
{
    m_poller.add(*m_socket, zmqpp::poller::poll_in);
}

Peer::~Peer()
{
    // The poller must let go of the socket before it is closed.
    m_poller.remove(*m_socket);
    Wirekit::CloseSocket(m_socket, m_settings.routerEndpoint);
}

Task Peer::MakeTask(TaskDetails::Type type, const std::string & target) const
{
    return Task(type, m_settings.name, target, m_settings.version);
}

bool Peer::Send(const Task & task)
{
    if (m_socket->send(task.ToJsonString()))
        return true;
    LOG(WARNING) << m_settings.name << ": could not queue " << task.ToString() << " within the send timeout";
    return false;
}

void Peer::SayHello()
{
    Task hello = MakeTask(TaskDetails::Hello, m_settings.routerName);
    hello.SetPeerSupportedVersions(m_settings.versions);
    // Consume compares this id with a RouterOnline to tell the answer from an unasked one. A newer
    // Hello replaces it, so a late answer to the older Hello counts as unasked.
    m_helloId = hello.GetId();
    m_helloSent = Clock::now();
    LOG(INFO) << m_settings.name << " says Hello to " << m_settings.routerName << " with "
              << FormatVersionList(m_settings.versions);
    Send(hello);
}

bool Peer::Connect(Clock::time_point deadline)
{
    SayHello();
    std::optional<Task> task;
    while (!m_registered)
    {
        const Event event = Next(deadline, task);
        if (event == Event::WaitEnded)
            return false;
        // An unasked RouterOnline is left out of the warning: Consume has already dealt with it.
        if (event == Event::ForOwner && task->GetType() != TaskDetails::RouterOnline)
            LOG(WARNING) << m_settings.name << " dropped, before its Hello was answered: " << task->ToString();
    }
    return true;
}

bool Peer::Consume(const Task & task)
{
    // Tasks from other senders go to the owner, even when their type is one of those below.
    if (task.GetSender() != m_settings.routerName)
        return false;
    switch (task.GetType())
    {
    case TaskDetails::ConnectionCheck:
        return true;
    case TaskDetails::RouterOnline:
        if (!m_helloId.empty() && task.GetId() == m_helloId)
        {
            m_helloId.clear();
            if (task.HasError())
            {
                m_registered = false;
                LOG(ERROR) << m_settings.name << ": " << m_settings.routerName << " refused the Hello ("
                           << task.GetErrorText() << "), it supports " << FormatVersionList(task.GetRouterVersions());
                throw std::runtime_error(task.GetErrorText());
            }
            m_registered = true;
            LOG(INFO) << m_settings.name << " is a member of " << m_settings.routerName;
            return true;
        }
        // A Hello of our own still on its way will register us; one older than an interval was lost.
        m_registered = false;
        // With an interval of 1000 ms, a Hello sent 400 ms ago is still given time, while one sent
        // 1500 ms ago is replaced.
        if (m_helloId.empty() || Clock::now() - m_helloSent > m_settings.checkInterval)
        {
            LOG(INFO) << m_settings.name << ": " << m_settings.routerName << " does not know this peer";
            SayHello();
        }
        return false;
    default:
        return false;
    }
}

std::optional<Task> Peer::Receive(Clock::time_point deadline)
{
    std::optional<Task> task;
    while (true)
    {
        switch (Next(deadline, task))
        {
        case Event::ForOwner:
            return task;
        // The same deadline applies again, so consumed or malformed texts do not lengthen the
        // wait.
        case Event::Nothing:
            break;
        case Event::WaitEnded:
            return std::nullopt;
        }
    }
}

Peer::Event Peer::Next(Clock::time_point deadline, std::optional<Task> & task)
{
    const Clock::time_point now = Clock::now();
    if (now >= m_nextCheck)
    {
        Send(MakeTask(TaskDetails::ConnectionCheck, m_settings.routerName));
        // Counted from now and not from the missed time, so an owner that was away for five
        // intervals sends one check, not five.
        m_nextCheck = now + m_settings.checkInterval;
    }
    // Read before the deadline is tested, so a text already waiting is still taken when the
    // deadline has passed.
    const std::string text = Wirekit::ReadMessage(m_socket, true);
    if (!text.empty())
    {
        try
        {
            task = TaskCheck::Parse(text);
        }
        catch (const std::invalid_argument & error)
        {
            LOG(WARNING) << m_settings.name << " dropped a task: " << error.what();
            return Event::Nothing;
        }
        return Consume(*task) ? Event::Nothing : Event::ForOwner;
    }
    if (now >= deadline)
        return Event::WaitEnded;
    // Sleeps until the deadline or the next check, whichever is first. Rounded up: 0.4 ms cut down
    // to 0 would make the loop spin until the time came.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, m_nextCheck) - now);
    m_poller.poll(std::max<long>(0, static_cast<long>(wait.count())));
    return m_poller.isAwakened() ? Event::WaitEnded : Event::Nothing;
}

void Peer::Wake()
{
    // Keeps two waking threads from using the poller's wake-up at the same time.
    const std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_poller.awakePoller();
}

} // namespace Kelstra::Tandrel::Tools
