/*
 * Serves one ROUTER socket in a single loop, answering tasks addressed to its own name and passing
 * other members' tasks on as the text received. A message goes from Run through the two Handle
 * overloads to HandleHello, Forward or a direct answer, and whatever leaves goes through SendTo,
 * whose Delivery result tells the caller whether to drop a member. The registry ties names to
 * connections: a Hello enters one, later tasks keep it fresh, and a closed or silent connection
 * loses it. Socket and registry are used without a lock, so the handlers belong on Run's thread.
 */
#include "router/Router.h"

#include "IPC/Utils/Wirekit.h"
#include "common/TaskCheck.h"
#include "common/VersionList.h"

#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace Kelstra::Tandrel::Tools {

namespace {

// An inproc name can be bound once per context, so routers sharing one need different names. The
// counter is atomic because routers may be built on different threads; the first gets the suffix
// 1.
std::string WakeEndpoint()
{
    static std::atomic<unsigned> counter{0};
    return "inproc://tandrel-router-wake-" + std::to_string(++counter);
}

std::string Hex(const std::string & bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Read as unsigned char because a negative char would index before the start of digits. Byte
    // 0x6b gives '6', then 'b'.
    for (const unsigned char byte : bytes)
    {
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

// An empty list on either side shares nothing, so a Hello that announces no versions is refused.
bool SharesVersion(const std::vector<ApiVersion> & left, const std::vector<ApiVersion> & right)
{
    return std::any_of(left.begin(), left.end(), [&right](const ApiVersion & version) {
        return std::find(right.begin(), right.end(), version) != right.end();
    });
}

} // namespace

// The initializers read m_settings and m_context, not the parameters already moved from, so both
// members must stay declared ahead of the socket and the poller.
Router::Router(std::shared_ptr<zmqpp::context> context, Settings settings)
    : m_settings(std::move(settings))
    , m_context(std::move(context))
    , m_socket(Wirekit::CreateSocket<Wirekit::Attach::Bind>(m_settings.endpoint, m_settings.name,
                                                            zmqpp::socket_type::router, *m_context))
    , m_poller(WakeEndpoint(), m_context)
{
    // A send to a connection that is gone fails instead of vanishing, so the sender hears of it.
    m_socket->set(zmqpp::socket_option::router_mandatory, true);
    m_poller.add(*m_socket, zmqpp::poller::poll_in);
}

Router::~Router()
{
    // The poller refers to the socket, so it lets go of it before the socket is closed.
    m_poller.remove(*m_socket);
    Wirekit::CloseSocket(m_socket, m_settings.endpoint);
}

void Router::Run()
{
    LOG(INFO) << m_settings.name << " serves on " << m_settings.endpoint << " with versions "
              << FormatVersionList(m_settings.versions);
    // Sweeping twice per interval finds a silent member at most about half an interval late. The
    // floor matters for an interval of 1 ms, whose half is 0 in whole milliseconds: every turn
    // would then sweep and never sleep.
    const Clock::duration sweepPeriod = std::max<Clock::duration>(m_settings.checkInterval / 2,
                                                                  std::chrono::milliseconds(1));
    Clock::time_point nextSweep = Clock::now() + sweepPeriod;
    while (!m_stopping)
    {
        // A bounded batch, so that a flood of input still lets the sweep and a stop through.
        for (int count = 0; count < 256 && !m_stopping; ++count)
        {
            zmqpp::message message;
            try
            {
                if (!m_socket->receive(message, true))
                    break;
            }
            catch (const zmqpp::exception & error)
            {
                // A failed receive ends only this batch; the sweep and the wait still follow
                // before the next try.
                LOG(ERROR) << m_settings.name << " failed to receive: " << error.what();
                break;
            }
            Handle(message);
        }
        const Clock::time_point now = Clock::now();
        if (now >= nextSweep)
        {
            DropSilentMembers(now);
            nextSweep = now + sweepPeriod;
        }
        // Rounded up, since 0.4 ms left would otherwise become 0 and the loop would spin until the
        // sweep is due. A sweep already overdue gives a negative wait, raised to 0 below because a
        // poll of -1 waits without end.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextSweep - Clock::now());
        m_poller.poll(std::max<long>(0, static_cast<long>(wait.count())));
        m_poller.isAwakened();
    }
    LOG(INFO) << m_settings.name << " stopped";
}

void Router::Stop()
{
    // Set before the wake-up, so that the loop, once awake, sees it; the other way round it could
    // go back to sleep until the next sweep.
    m_stopping = true;
    const std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_poller.awakePoller();
}

void Router::Handle(zmqpp::message & message)
{
    // The ROUTER socket puts the sender's connection id in front, so a good message has two parts.
    // A peer that adds an empty delimiter frame, as REQ sockets do, makes three and is dropped.
    const std::string connection = message.get(0);
    if (message.parts() != 2)
    {
        LOG(WARNING) << m_settings.name << " dropped a message from " << Describe(connection) << ": "
                     << message.parts() - 1 << " frames, expected one";
        return;
    }
    // Checked on the frame, before its bytes are copied into a string and parsed. A text of
    // exactly the limit passes.
    if (message.size(1) > m_settings.maxTaskSize)
    {
        LOG(WARNING) << m_settings.name << " dropped a task from " << Describe(connection) << ": "
                     << message.size(1) << " bytes, more than the limit of " << m_settings.maxTaskSize;
        return;
    }
    Handle(connection, message.get(1));
}

void Router::Handle(const std::string & connection, const std::string & text)
{
    std::optional<Task> parsed;
    try
    {
        parsed = TaskCheck::Parse(text);
    }
    catch (const std::invalid_argument & error)
    {
        LOG(WARNING) << m_settings.name << " dropped a task from " << Describe(connection) << ": " << error.what();
        return;
    }
    const Task & task = *parsed;
    LOG(INFO) << m_settings.name << " received: " << task.ToString();

    // Whatever parses counts as a sign of life, whatever its type or target, so a member busy with
    // calls to others needs no separate check to stay registered.
    const MemberRegistry::Member * member = m_members.FindByConnection(connection);
    if (member != nullptr)
        m_members.Touch(connection, Clock::now());
    const TaskDetails::Type type = task.GetType();
    // Comes before the membership test because a newcomer's Hello arrives from a connection not
    // yet registered. A Hello to another name gets no such exception.
    if (type == TaskDetails::Hello && task.GetTarget() == m_settings.name)
        return HandleHello(connection, task);
    if (member == nullptr)
    {
        // Not said Hello (the router restarted, or dropped it): the peer says Hello on seeing this.
        Task online = MakeAnswer(TaskDetails::RouterOnline, task);
        online.SetRouterSupportedVersions(m_settings.versions);
        return Answer(connection, online);
    }
    if (task.GetTarget() != m_settings.name)
        return Forward(connection, task, text);

    switch (type)
    {
    case TaskDetails::RequestMembers:
    {
        Task members = MakeAnswer(TaskDetails::RequestMembers, task);
        members.SetMembersList(m_members.Names());
        return Answer(connection, members);
    }
    case TaskDetails::ConnectionCheck:
        return Answer(connection, MakeAnswer(TaskDetails::ConnectionCheck, task));
    default:
        LOG(WARNING) << m_settings.name << " dropped a task from " << Describe(connection) << ": a "
                     << TaskDetails::TypeName(type) << " is not for the router";
    }
}

void Router::HandleHello(const std::string & connection, const Task & hello)
{
    const std::string name = hello.GetSender();
    // Tasks to the router's own name are handled before Forward, so a member of that name could
    // never be reached.
    if (name.empty() || name == m_settings.name)
    {
        LOG(WARNING) << m_settings.name << " dropped a Hello from " << Describe(connection) << ": the name '"
                     << name << "' cannot be a member's";
        return;
    }
    const std::vector<ApiVersion> versions = hello.GetVersionsList();
    Task online = MakeAnswer(TaskDetails::RouterOnline, hello);
    online.SetRouterSupportedVersions(m_settings.versions);
    if (!SharesVersion(versions, m_settings.versions))
    {
        // A refusal also ends an earlier registration of this connection, so nothing more is
        // forwarded to it under its old versions.
        m_members.RemoveConnection(connection);
        online.SetError(true);
        online.SetErrorText(Task::s_incorrectRouterVersionError);
        LOG(WARNING) << m_settings.name << " refused " << name << ": it supports " << FormatVersionList(versions)
                     << ", the router " << FormatVersionList(m_settings.versions);
        return Answer(connection, online);
    }
    if (const std::optional<std::string> replaced = m_members.Register(name, connection, versions, Clock::now()))
        LOG(INFO) << m_settings.name << " registered " << name << " anew, replacing connection " << Hex(*replaced);
    else
        LOG(INFO) << m_settings.name << " registered " << name << " with " << FormatVersionList(versions);
    // Sent after registering, so that if the connection turns out to be gone, Answer finds the new
    // entry and removes it.
    Answer(connection, online);
}

// Success is silent for the sender; an unknown target, an unsupported version or a failed send
// comes back to it as an error under the task's id.
void Router::Forward(const std::string & connection, const Task & task, const std::string & text)
{
    const MemberRegistry::Member * target = m_members.FindByName(task.GetTarget());
    if (target == nullptr)
        return AnswerError(connection, task, Task::s_taskNotFoundError);
    const std::vector<ApiVersion> & versions = target->versions;
    if (std::find(versions.begin(), versions.end(), task.GetVersion()) == versions.end())
        return AnswerError(connection, task, Task::s_incorrectVersionError);
    // A copy, because RemoveConnection below may destroy the entry that target points to while its
    // argument is still in use.
    const std::string targetConnection = target->connection;
    switch (SendTo(targetConnection, text))
    {
    case Delivery::Sent:
        return;
    // The target stays registered, since a send that timed out does not show its connection is
    // gone; the sender is still told.
    case Delivery::Failed:
        break;
    case Delivery::Unreachable:
        m_members.RemoveConnection(targetConnection);
        LOG(WARNING) << m_settings.name << " dropped " << task.GetTarget() << ": its connection is gone";
        break;
    }
    AnswerError(connection, task, Task::s_socketSendingError);
}

// The requester becomes the target, and its id and version are carried over so that it can match
// the answer to its call.
Task Router::MakeAnswer(TaskDetails::Type type, const Task & task) const
{
    Task answer(type, m_settings.name, task.GetSender(), task.GetVersion());
    answer.SetId(task.GetId());
    return answer;
}

void Router::Answer(const std::string & connection, const Task & answer)
{
    LOG(INFO) << m_settings.name << " answered: " << answer.ToString()
              << (answer.HasError() ? " [" + answer.GetErrorText() + "]" : std::string());
    switch (SendTo(connection, answer.ToJsonString()))
    {
    case Delivery::Sent:
        return;
    case Delivery::Failed:
        return;
    case Delivery::Unreachable:
        // Yields a name only if the connection was registered; a peer that vanished before its
        // Hello leaves nothing to remove or log.
        if (const std::optional<std::string> name = m_members.RemoveConnection(connection))
            LOG(WARNING) << m_settings.name << " dropped " << *name << ": its connection is gone";
        return;
    }
}

void Router::AnswerError(const std::string & connection, const Task & task, const std::string & error)
{
    Task answer = MakeAnswer(TaskDetails::QueryResult, task);
    answer.SetError(true);
    answer.SetErrorText(error);
    Answer(connection, answer);
}

Router::Delivery Router::SendTo(const std::string & connection, const std::string & text)
{
    zmqpp::message message;
    // The first frame is the address, which the ROUTER socket consumes; the peer receives only the
    // text.
    message << connection << text;
    try
    {
        if (m_socket->send(message))
            return Delivery::Sent;
        LOG(WARNING) << m_settings.name << " could not send to " << Describe(connection) << " within the send timeout";
        return Delivery::Failed;
    }
    catch (const zmqpp::zmq_internal_exception & error)
    {
        // What router_mandatory reports for a connection the socket no longer knows. Only this
        // result makes callers drop a member; other errors may pass.
        if (error.zmq_error() == EHOSTUNREACH)
            return Delivery::Unreachable;
        LOG(ERROR) << m_settings.name << " failed to send to " << Describe(connection) << ": " << error.what();
        return Delivery::Failed;
    }
}

// The dropped peer is not told. If it is still alive, its next task is answered with RouterOnline,
// which prompts a new Hello.
void Router::DropSilentMembers(Clock::time_point now)
{
    const Clock::duration silence = m_settings.checkInterval * Defaults::silentIntervals;
    for (const std::string & name : m_members.RemoveSilent(now, silence))
        LOG(WARNING) << m_settings.name << " dropped " << name << ": silent for "
                     << Defaults::silentIntervals << " check intervals";
}

// Names a connection only while it is registered, so call it before removing one. The fallback is
// hex because ids are raw bytes that may not print.
std::string Router::Describe(const std::string & connection) const
{
    if (const MemberRegistry::Member * member = m_members.FindByConnection(connection))
        return member->name;
    return "connection " + Hex(connection);
}

} // namespace Kelstra::Tandrel::Tools
