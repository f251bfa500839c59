#include "Router/detail/RouterImpl.h"

#include "IPC/Utils/Wirekit.h"
#include "IPC/Version/detail/VersionListText.h"
#include "Protocol/FunctionNames.h"
#include "Protocol/LogText.h"
#include "Protocol/MemberName.h"
#include "Protocol/detail/ShortText.h"

#include <glog/logging.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Kelstra::Tandrel {

using namespace Routing;
using Protocol::LogText;

namespace {

// A member silent for this many check intervals is dropped; a handshake may take as long.
constexpr int s_silentIntervals = 3;

// Texts that may wait inbound for one connection, whatever the largest task's size (see MakeSocket).
constexpr std::size_t s_minInbound = 64;
// Connections whose addresses are kept beyond one for each member, for the failed handshakes' lines.
constexpr std::size_t s_trackedBeyondMembers = 1024;
// Closes after which the heap is trimmed (the state of some 60 MiB of connections; a trim takes 2 to
// 30 ms then, so 10,000 members leaving at once cost the router's thread less than 0.1 s).
constexpr std::size_t s_closesBeforeTrim = 1000;

std::string Hex(const std::string & bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes)
    {
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

// ApiVersion's own comparison is out of line and compares names with memcmp; every forwarded text's
// version is compared with its target's, so the router compares them inline, as ApiVersion does.
bool SameVersion(const ApiVersion & left, const ApiVersion & right) noexcept
{
    return left.GetCoreVersion() == right.GetCoreVersion() &&
        Protocol::ShortTextEqual{}(left.GetName(), right.GetName());
}

bool SharesVersion(const std::vector<ApiVersion> & left, const std::vector<ApiVersion> & right)
{
    return std::any_of(left.begin(), left.end(), [&right](const ApiVersion & version) {
        return std::find(right.begin(), right.end(), version) != right.end();
    });
}

template <typename Value>
void CheckRange(const char * field, Value value, Router::Range range)
{
    if (value < 0 || static_cast<std::uint64_t>(value) < range.low || static_cast<std::uint64_t>(value) > range.high)
        throw std::invalid_argument(std::string(field) + " is " + std::to_string(value) + "; it must be between " +
                                    std::to_string(range.low) + " and " + std::to_string(range.high));
}

Router::Settings Checked(Router::Settings settings)
{
    CheckRange("checkInterval", settings.checkInterval.count(), Router::checkIntervalRange);
    CheckRange("maxTaskSize", settings.maxTaskSize, Router::maxTaskSizeRange);
    CheckRange("maxNameSize", settings.maxNameSize, Router::maxNameSizeRange);
    CheckRange("maxVersions", settings.maxVersions, Router::maxVersionsRange);
    CheckRange("maxMembers", settings.maxMembers, Router::maxMembersRange);
    CheckRange("maxOutstandingPerInstance", settings.maxOutstandingPerInstance, Router::maxOutstandingRange);
    CheckRange("maxOutstanding", settings.maxOutstanding, Router::maxOutstandingRange);
    CheckRange("outstandingTime", settings.outstandingTime.count(), Router::outstandingTimeRange);
    CheckRange("queueSize", settings.queueSize, Router::queueSizeRange);
    CheckRange("peerQueueBytes", settings.peerQueueBytes, Router::peerQueueBytesRange);
    CheckRange("totalQueueBytes", settings.totalQueueBytes, Router::totalQueueBytesRange);
    CheckRange("statsInterval", settings.statsInterval.count(), Router::statsIntervalRange);
    if (settings.totalQueueBytes < settings.peerQueueBytes)
        throw std::invalid_argument("totalQueueBytes (" + std::to_string(settings.totalQueueBytes) +
                                    ") is less than peerQueueBytes (" + std::to_string(settings.peerQueueBytes) + ")");
    if (settings.name.empty())
        throw std::invalid_argument("name is empty; the router needs a name that peers address it by");
    if (settings.versions.empty())
        throw std::invalid_argument("versions is empty; the router needs at least one version");
    if (settings.certificate.has_value() != !settings.allowDirectory.empty())
        throw std::invalid_argument(settings.certificate
                                        ? "certificate is set without allowDirectory; CURVE needs both"
                                        : "allowDirectory is set without certificate; CURVE needs both");
    if (settings.certificate && !settings.certificate->HasSecret())
        throw std::invalid_argument("certificate is a public one; the router needs its secret certificate");
    return settings;
}

// The options of connections are taken when the socket binds, so they are all set before.
std::unique_ptr<zmqpp::socket> MakeSocket(const Router::Settings & settings, const zmqpp::context & context)
{
    auto socket = std::make_unique<zmqpp::socket>(context, zmqpp::socket_type::router);
    // A send to a connection that is gone fails instead of vanishing, so the sender hears of it; a
    // full queue then fails the send too, instead of dropping the message silently.
    socket->set(zmqpp::socket_option::router_mandatory, true);
    socket->set(zmqpp::socket_option::linger, 0);
    socket->set(zmqpp::socket_option::max_messsage_size, static_cast<std::int64_t>(settings.maxTaskSize));
    socket->set(zmqpp::socket_option::send_high_water_mark, settings.queueSize);
    // What waits inbound for one connection is a peer's byte budget in tasks of the largest size, so a
    // flood of large texts is held back in the sender's kernel buffers, not here; but never fewer than
    // s_minInbound texts, since ZeroMQ stops and restarts reading a connection whose queue fills, and
    // with room for only a few a peer with many answers in flight made it do so every few texts (twice
    // the I/O thread's system calls per text). At most the queue size.
    const std::size_t inbound = std::min(std::max(settings.peerQueueBytes / settings.maxTaskSize, s_minInbound),
                                         static_cast<std::size_t>(settings.queueSize));
    socket->set(zmqpp::socket_option::receive_high_water_mark, static_cast<int>(inbound));
    // A connection that does not finish its handshake in time is closed, and the kernel's keepalive
    // probes close the connections of hosts that are gone. ZeroMQ's own heartbeats are not used:
    // libzmq 4.3.4 aborts (!_io_error in stream_engine_base.cpp) when a heartbeat falls due on a
    // connection whose input was held back and which then failed, as non-reading peers make happen.
    const int interval = static_cast<int>(settings.checkInterval.count());
    // zmqpp's socket::set refuses the handshake interval (it has the option's name but no setter for
    // it), so libzmq takes it directly.
    const int handshake = interval * s_silentIntervals;
    if (zmq_setsockopt(static_cast<void *>(*socket), ZMQ_HANDSHAKE_IVL, &handshake, sizeof handshake) != 0)
        throw zmqpp::zmq_internal_exception();
    // Room in the listen queue for every member reconnecting at once (after a network outage, say):
    // with libzmq's 100 the kernel drops the rest of their SYNs, and they retry after 1, 3, 7, 15 and
    // 31 s. The kernel caps it at net.core.somaxconn.
    const int backlog = static_cast<int>(std::min<std::size_t>(settings.maxMembers, std::numeric_limits<int>::max()));
    if (zmq_setsockopt(static_cast<void *>(*socket), ZMQ_BACKLOG, &backlog, sizeof backlog) != 0)
        throw zmqpp::zmq_internal_exception();
    const int seconds = std::max(1, interval / 1000);
    socket->set(zmqpp::socket_option::tcp_keepalive, 1);
    socket->set(zmqpp::socket_option::tcp_keepalive_idle, seconds * s_silentIntervals);
    socket->set(zmqpp::socket_option::tcp_keepalive_interval, seconds);
    socket->set(zmqpp::socket_option::tcp_keepalive_count, s_silentIntervals);
    // Without it libzmq takes an IPv6 address such as [::1] for the name of a network interface, and a
    // wildcard binds IPv4 only. Only for those: with it, an IPv4 address or a host name binds an IPv6
    // socket, whose peers are named by IPv4-mapped addresses.
    const std::string & endpoint = settings.endpoint;
    if (endpoint.rfind("tcp://[", 0) == 0 || endpoint.rfind("tcp://*:", 0) == 0)
    {
        const int ipv6 = 1;
        if (zmq_setsockopt(static_cast<void *>(*socket), ZMQ_IPV6, &ipv6, sizeof ipv6) != 0)
            throw zmqpp::zmq_internal_exception();
    }
    // A CURVE server takes only CURVE clients: never a plain connection.
    if (settings.certificate)
    {
        socket->set(zmqpp::socket_option::curve_server, true);
        socket->set(zmqpp::socket_option::curve_secret_key, settings.certificate->SecretKey());
        socket->set(zmqpp::socket_option::zap_domain, ZapHandler::s_domain);
    }
    return socket;
}

} // namespace

Router::Impl::Impl(std::shared_ptr<zmqpp::context> context, Settings settings)
    : m_settings(Checked(std::move(settings)))
    , m_limits{m_settings.maxNameSize, m_settings.maxVersions}
    , m_versionsText(VersionListText::Join(m_settings.versions))
    , m_context(std::move(context))
    , m_allowed(m_settings.certificate ? AllowList::Read(m_settings.allowDirectory) : AllowList())
    , m_zap(m_settings.certificate ? std::make_unique<ZapHandler>(*m_context, m_allowed, m_settings.name) : nullptr)
    , m_socket(MakeSocket(m_settings, *m_context))
    , m_events(*m_context, *m_socket, m_settings.name, m_settings.certificate.has_value(),
               m_settings.checkInterval * s_silentIntervals, m_settings.maxMembers + s_trackedBeyondMembers)
    , m_allowReader(m_zap ? std::make_unique<AllowListReader>(m_settings.allowDirectory, m_wakeUp) : nullptr)
    , m_outstanding({m_settings.maxOutstandingPerInstance, m_settings.maxOutstanding, m_settings.outstandingTime})
    , m_members([this](const MemberRegistry::Member & member) { NoteRemoved(member); })
    , m_budget(m_settings.peerQueueBytes, m_settings.totalQueueBytes)
    , m_log(LogText(m_settings.name))
    , m_stats(Clock::now())
    , m_statusBudget(Clock::now())
{
    m_socket->bind(m_settings.endpoint);
    zmq_msg_init(&m_connectionFrame);
    zmq_msg_init(&m_textFrame);
    zmq_msg_init(&m_extraFrame);
    zmq_msg_init(&m_forwardFrame);
    const auto watch = [](zmqpp::socket & socket) { return pollfd{Protocol::SocketDescriptor(socket), POLLIN, 0}; };
    m_watched = {watch(*m_socket), pollfd{m_events.Descriptor(), POLLIN, 0}, pollfd{m_wakeUp.Get(), POLLIN, 0},
                 m_zap ? watch(m_zap->Socket()) : pollfd{Protocol::noDescriptor, 0, 0}};
}

Router::Impl::~Impl()
{
    m_socket->unmonitor();
    Wirekit::CloseSocket(m_socket, m_settings.endpoint);
    zmq_msg_close(&m_forwardFrame);
    zmq_msg_close(&m_extraFrame);
    zmq_msg_close(&m_textFrame);
    zmq_msg_close(&m_connectionFrame);
}

void Router::Impl::Run()
{
    LOG(INFO) << m_settings.name << " serves on " << m_settings.endpoint << " with versions "
              << VersionListText::Join(m_settings.versions);
    if (m_zap)
    {
        LOG(INFO) << m_settings.name << " takes CURVE connections only, from the " << m_allowed.Size()
                  << " keys of its allow-list " << m_settings.allowDirectory;
        LogLeftOut(m_allowed, Clock::now());
    }
    else
        LOG(WARNING) << m_settings.name << " takes plain connections: any peer that reaches " << m_settings.endpoint
                     << " may register any free name, read what is sent to it and answer for it, and traffic is "
                        "not encrypted; give the router a certificate and an allow-list to require keys";
    const Clock::duration sweepPeriod = std::max<Clock::duration>(m_settings.checkInterval / 2,
                                                                  std::chrono::milliseconds(1));
    Clock::time_point nextSweep = Clock::now() + sweepPeriod;
    Clock::time_point nextStats = Clock::now() + m_settings.statsInterval;
    const auto sweepWhenDue = [&](Clock::time_point now) {
        if (now >= nextSweep)
        {
            Sweep(now);
            nextSweep = now + sweepPeriod;
        }
        if (now >= nextStats)
        {
            LOG(INFO) << m_settings.name << ": " << m_stats.Line(m_members.Size(), m_budget.Queued(), now);
            nextStats = now + m_settings.statsInterval;
        }
    };
    constexpr int batch = 256;
    // Whether the monitor and the ZAP handler are to be read: when the wait saw them, or when their
    // last read was interrupted.
    bool eventsWaiting = true;
    bool zapWaiting = m_zap != nullptr;
    while (!m_stopping)
    {
        // A bounded batch, so that a flood of input still lets socket events and a stop through;
        // the clock is read for every message, so that timers keep their time under any load.
        bool drained = false;
        for (int count = 0; count < batch && !m_stopping; ++count)
        {
            std::size_t frames = 0;
            std::size_t bytes = 0;
            if (!Receive(frames, bytes))
            {
                drained = zmq_errno() == EAGAIN;
                break;
            }
            const Clock::time_point now = Clock::now();
            Handle(frames, bytes, now);
            sweepWhenDue(now);
        }
        const Clock::time_point now = Clock::now();
        if (eventsWaiting)
        {
            eventsWaiting = !m_events.Read(m_log, m_stats, now);
            DropClosed(now);
        }
        if (m_zap && zapWaiting)
        {
            m_stats.KeysRefused(m_zap->AnswerRequests(now));
            zapWaiting = zmq_errno() == EINTR;
        }
        if (m_reloadWanted.exchange(false))
            ReadAllowList();
        if (m_allowReader)
            if (std::optional<AllowListReader::Outcome> read = m_allowReader->Take())
                SwapAllowList(std::move(*read), now);
        AnswerLostCalls(now);
        // Once a round, so that the counts the budget shows lag no further behind libzmq.
        m_budget.Collect();
        sweepWhenDue(now);
        // A socket's descriptor tells of what comes only once the socket was found empty, so one that
        // may have more is only looked at.
        const auto due = std::chrono::ceil<std::chrono::milliseconds>(std::min(nextSweep, nextStats) - now);
        const bool more = !drained || eventsWaiting || zapWaiting;
        Wait(more ? std::chrono::milliseconds(0) : std::max(due, std::chrono::milliseconds(0)), eventsWaiting,
             zapWaiting);
    }
    LOG(INFO) << m_settings.name << " stopped: " << m_stats.Line(m_members.Size(), m_budget.Queued(), Clock::now());
}

void Router::Impl::Stop() noexcept
{
    m_stopping = true;
    m_wakeUp.Give();
}

void Router::Impl::Reload() noexcept
{
    m_reloadWanted = true;
    m_wakeUp.Give();
}

void Router::Impl::Wait(std::chrono::milliseconds timeout, bool & eventsWaiting, bool & zapWaiting)
{
    // An interrupted wait is a short one.
    const bool any = Protocol::PollDescriptors(m_watched.data(), m_zap ? 4 : 3, static_cast<int>(timeout.count())) > 0;
    eventsWaiting = eventsWaiting || (any && m_watched[1].revents != 0);
    zapWaiting = zapWaiting || (any && m_watched[3].revents != 0);
    if (any && m_watched[2].revents != 0)
        m_wakeUp.Take();
}

bool Router::Impl::Receive(std::size_t & frames, std::size_t & bytes)
{
    void * socket = static_cast<void *>(*m_socket);
    const auto failed = [this] {
        const int error = zmq_errno();
        if (error == EAGAIN || error == EINTR)
            return false;
        LOG(ERROR) << m_settings.name << " failed to receive: " << zmq_strerror(error);
        return true;
    };
    if (zmq_msg_recv(&m_connectionFrame, socket, ZMQ_DONTWAIT) < 0)
    {
        failed();
        return false;
    }
    // The rest of a message is there with its first frame; an interrupted receive of it is resumed.
    for (bool more = zmq_msg_more(&m_connectionFrame) != 0; more;)
    {
        zmq_msg_t & frame = frames == 0 ? m_textFrame : m_extraFrame;
        if (zmq_msg_recv(&frame, socket, ZMQ_DONTWAIT) < 0)
        {
            if (failed())
                return false;
            continue;
        }
        ++frames;
        bytes += zmq_msg_size(&frame);
        more = zmq_msg_more(&frame) != 0;
    }
    return true;
}

void Router::Impl::Handle(std::size_t frames, std::size_t bytes, Clock::time_point now)
{
    const std::string connection(static_cast<const char *>(zmq_msg_data(&m_connectionFrame)),
                                 zmq_msg_size(&m_connectionFrame));
    m_stats.Received(bytes);
    if (frames != 1)
        return DropBadInput(connection, "a message", std::to_string(frames) + " frames, expected one", now);
    // ZAP sets the key of the connection on every message it sends (on the text: libzmq leaves a
    // ROUTER's routing frame without metadata).
    std::string_view key;
    if (m_zap)
    {
        const char * userId = zmq_msg_gets(&m_textFrame, ZapHandler::s_userIdProperty.c_str());
        if (userId == nullptr)
            return DropBadInput(connection, "a message", "no User-Id on a CURVE connection", now);
        key = userId;
    }
    // The bytes counted are the text's alone, which is the only frame.
    Handle(connection, m_textFrame, std::string_view(static_cast<const char *>(zmq_msg_data(&m_textFrame)), bytes), key,
           now);
}

void Router::Impl::DropBadInput(const std::string & connection, const char * what, const std::string & reason,
                                Clock::time_point now)
{
    m_stats.BadInput(reason);
    if (m_log.Allow(LogLimiter::Kind::BadInput, now))
        LOG(WARNING) << m_settings.name << " dropped " << what << " from " << Describe(connection) << ": "
                     << LogText(reason);
}

void Router::Impl::Handle(const std::string & connection, zmq_msg_t & frame, std::string_view text,
                          std::string_view key, Clock::time_point now)
{
    // The fields are made in place: empty ones assigned over would build, move and destroy a version
    // and four texts for nothing, on every text.
    std::optional<std::string> refused;
    const TaskScan::Fields task = [&] {
        try
        {
            return TaskScan::Read(text, m_limits);
        }
        catch (const std::invalid_argument & error)
        {
            refused = error.what();
            return TaskScan::Fields();
        }
    }();
    if (refused)
        return DropBadInput(connection, "a task", *refused, now);
    // An id comes back in every answer, so it is bounded like a name.
    if (const std::size_t idSize = task.id.View().size(); idSize > m_settings.maxNameSize)
        return DropBadInput(connection, "a task",
                            "id of " + std::to_string(idSize) + " bytes, more than the limit of " +
                                std::to_string(m_settings.maxNameSize),
                            now);
    if (m_settings.trace)
        LOG(INFO) << m_settings.name << " received: " << LogText(Task(std::string(text)).ToString(), 1024);

    MemberRegistry::Member * member = m_members.Touch(connection, now);
    const TaskDetails::Type type = task.type;
    const std::string_view sender = task.sender.View();
    const std::string_view target = task.target.View();
    const bool toRouter = Protocol::ShortTextEqual{}(target, m_settings.name);
    if (type == TaskDetails::Hello && toRouter)
        return HandleHello(connection, task, key, now);
    if (member == nullptr)
    {
        // Not said Hello (the router restarted, or dropped it): the peer says Hello on seeing this.
        Protocol::TaskText online = MakeAnswer(TaskDetails::RouterOnline, task);
        online.routerVersions = &m_versionsText;
        return Answer(connection, online, now);
    }
    if (!Protocol::ShortTextEqual{}(sender, member->name) || !Protocol::ShortTextEqual{}(member->key, key))
    {
        // A connection speaks only under the name it registered, and with the key it registered with
        // (empty on both sides without CURVE), so nobody can answer for another member or the router.
        if (m_log.Allow(LogLimiter::Kind::Refusal, now))
            LOG(WARNING) << m_settings.name << " refused a task from " << LogText(member->name) << ": it is sent as '"
                         << LogText(sender) << "'";
        Protocol::TaskText refusal(TaskDetails::QueryResult, m_settings.name, member->name, task.id.View(),
                                   VersionText(task.version));
        refusal.errorCode = s_senderMismatchError;
        return Answer(connection, refusal, now);
    }
    if (!toRouter)
        return Forward(connection, *member, task, frame, now);

    switch (type)
    {
    case TaskDetails::RequestMembers:
    {
        // A list of every member is large: a flood of requests from a peer that does not read costs
        // no more than the queue it has filled.
        if (!m_budget.TakesText(connection))
            return DropAnswerUnbuilt(connection, now);
        std::string text = m_memberList.Text(MakeAnswer(TaskDetails::RequestMembers, task), m_members);
        // Peers take no longer texts than the router does, so a longer list would close the asker's
        // connection instead of answering it.
        if (text.size() > m_settings.maxTaskSize)
        {
            if (m_log.Allow(LogLimiter::Kind::Refusal, now))
                LOG(WARNING) << m_settings.name << " refused the list of its " << m_members.Size() << " members to "
                             << Describe(connection) << ": it is " << text.size() << " bytes, more than the limit of "
                             << m_settings.maxTaskSize
                             << "; a router and its peers with a larger --max-task-size can send and take it";
            return Answer(connection, MakeRefusal(TaskDetails::RequestMembers, task, s_answerTooLargeError), now);
        }
        return Answer(connection, std::string_view(), text, now);
    }
    case TaskDetails::ConnectionCheck:
        return Answer(connection, MakeAnswer(TaskDetails::ConnectionCheck, task), now);
    case TaskDetails::QueryResult:
        if (task.hasCall && task.functionName.View() == s_statusFunction)
            return AnswerStatus(connection, task, now);
        if (task.hasCall && task.functionName.View() == Protocol::leaveFunctionName)
        {
            // What was forwarded to the instance before is queued ahead of this answer.
            member->leaving = true;
            return Answer(connection, MakeAnswer(TaskDetails::QueryResult, task), now);
        }
        [[fallthrough]];
    default:
        DropBadInput(connection, "a task", std::string("a ") + TaskDetails::TypeName(type) + " is not for the router",
                     now);
    }
}

void Router::Impl::HandleHello(const std::string & connection, const TaskScan::Fields & hello, std::string_view key,
                               Clock::time_point now)
{
    const std::string name(hello.sender.View());
    if (name.empty() || name == m_settings.name)
        return DropBadInput(connection, "a Hello", "the name '" + name + "' cannot be a member's", now);
    if (!Protocol::MemberName::IsWellFormed(name))
        return DropBadInput(connection, "a Hello",
                            "the name '" + name +
                                "' cannot be a member's: an instance is named GROUP#INSTANCE, "
                                "one '#' between two names that are not empty",
                            now);
    const std::optional<std::string_view> group = Protocol::MemberName::GroupOf(name);
    // The events that came before the Hello, its connection's accept among them, so that the name's
    // holder is not believed alive when its close waits unread, and the member can be tied to its
    // connection. A connection that has no descriptor (inproc) is not tied; nor, for a moment, one
    // whose accept a flood of events holds back: the silence and a failed send tell of their close.
    const int descriptor = zmq_msg_get(&m_connectionFrame, ZMQ_SRCFD);
    std::optional<ConnectionEvents::Accepted> accepted;
    if (descriptor >= 0 && m_events.ReadAll(m_log, m_stats, now))
    {
        DropClosed(now);
        accepted = m_events.OpenOn(descriptor);
        if (!accepted)
        {
            if (m_log.Allow(LogLimiter::Kind::Connection, now))
                LOG(INFO) << m_settings.name << " did not register " << LogText(name)
                          << ": its connection closed before its Hello was read";
            return;
        }
    }
    const std::vector<ApiVersion> & versions = hello.peerVersions;
    const auto refuse = [&](const std::string & error, const std::string & why) {
        if (m_log.Allow(LogLimiter::Kind::Refusal, now))
            LOG(WARNING) << m_settings.name << " refused " << LogText(name) << " from " << Describe(connection) << ": "
                         << why;
        Answer(connection, MakeRefusal(TaskDetails::RouterOnline, hello, error), now);
    };
    if (m_zap && !m_allowed.Allows(key, name))
        return refuse(s_nameNotAllowedError, "the key " + std::string(key) + " may not register it");
    if (!SharesVersion(versions, m_settings.versions))
    {
        m_members.RemoveConnection(connection);
        return refuse(Task::s_incorrectRouterVersionError,
                      "it supports " + LogText(VersionListText::Join(versions)) + ", the router " +
                          VersionListText::Join(m_settings.versions));
    }
    const MemberRegistry::Member * holder = m_members.FindByName(name);
    const bool replacing = holder != nullptr && holder->connection != connection;
    if (replacing && HoldsName(*holder, now))
        return refuse(s_nameInUseError, "the name is held by a live connection");
    // A plain name and the instances of a group of that name exclude each other, so that a call for
    // the name has one meaning.
    if (group)
    {
        if (const MemberRegistry::Member * plain = m_members.FindByName(*group);
            plain != nullptr && plain->connection != connection && HoldsName(*plain, now))
            return refuse(s_nameInUseError, "the group's name " + LogText(*group) + " is a member's");
    }
    else if (MemberRegistry::Group * instances = m_members.FindGroup(name))
        for (const MemberRegistry::Member * instance : instances->instances)
            if (instance->connection != connection && HoldsName(*instance, now))
                return refuse(s_nameInUseError,
                              "the name is a group's, and " + LogText(instance->name) +
                                  " is one of its live instances");
    const bool holdsAName = m_members.FindByConnection(connection) != nullptr;
    if (m_members.Size() + 1 - (holdsAName ? 1 : 0) - (replacing ? 1 : 0) > m_settings.maxMembers)
        return refuse(s_tooManyMembersError,
                      "the router has " + std::to_string(m_members.Size()) + " members, its limit");

    MemberRegistry::Member & member = m_members.Register(name, connection, versions, now);
    member.queue = m_budget.AccountOf(connection);
    member.key = key;
    if (accepted)
        m_members.Tie(member, accepted->descriptor, accepted->number);
    if (m_log.Allow(LogLimiter::Kind::Connection, now))
        LOG(INFO) << m_settings.name << " registered " << LogText(name)
                  << (replacing ? " anew: its former connection is gone"
                                : " with " + LogText(VersionListText::Join(versions)));
    Protocol::TaskText online = MakeAnswer(TaskDetails::RouterOnline, hello);
    online.routerVersions = &m_versionsText;
    Answer(connection, online, now);
}

void Router::Impl::AnswerStatus(const std::string & connection, const TaskScan::Fields & task, Clock::time_point now)
{
    // A list of every member is large: a flood of requests from a peer that does not read costs no
    // more than the queue it has filled, and the answers to all peers together no more than their budget.
    if (!m_budget.TakesText(connection))
        return DropAnswerUnbuilt(connection, now);
    if (const Clock::duration wait = m_statusBudget.Wait(connection, now); wait > Clock::duration::zero())
    {
        using std::chrono::milliseconds;
        const std::string why = "the router answers Status once every " +
            std::to_string(std::chrono::duration_cast<milliseconds>(StatusBudget::perConnection).count()) +
            " ms on each connection, and with at most " + std::to_string(static_cast<int>(StatusBudget::share * 100)) +
            "% of its time for all; ask again in " + std::to_string(std::chrono::ceil<milliseconds>(wait).count()) +
            " ms";
        if (m_log.Allow(LogLimiter::Kind::Refusal, now))
            LOG(WARNING) << m_settings.name << " refused a Status from " << Describe(connection) << ": " << why;
        const std::vector<std::string> types = {"string"};
        const std::vector<std::string> values = {why};
        const Protocol::TaskText::Call call{s_statusFunction, types, values};
        Protocol::TaskText refusal = MakeRefusal(TaskDetails::QueryResult, task, s_rateLimitedError);
        refusal.call = &call;
        return Answer(connection, refusal, now);
    }
    // What it costs is measured, not estimated: the same bound holds in every build and on every machine.
    const Clock::time_point started = Clock::now();
    // The queues' bytes as libzmq has released them until now, not as of the loop round's start.
    m_budget.Collect();
    const std::vector<std::string> types = {"json"};
    const std::vector<std::string> values = {std::string()};
    const Protocol::TaskText::Call call{s_statusFunction, types, values};
    Protocol::TaskText status = MakeAnswer(TaskDetails::QueryResult, task);
    status.call = &call;
    const auto queuedFor = [this](const std::string & peer) { return m_budget.Queued(peer); };
    const auto heldFor = [this](const std::string & peer) { return m_outstanding.Count(peer); };
    const std::string text = m_stats.StatusText(status, m_members, m_budget.Queued(), now, queuedFor, heldFor,
                                                m_settings.maxTaskSize);
    // The trace shows the answer as it is sent; only a traced router reads it back for that.
    Answer(connection, std::string_view(), text, now);
    m_statusBudget.Charge(connection, now, Clock::now() - started);
}

void Router::Impl::ReadAllowList()
{
    if (m_allowReader)
        m_allowReader->Request();
    else
        LOG(WARNING) << m_settings.name << " takes plain connections: it has no allow-list to read again";
}

void Router::Impl::SwapAllowList(AllowListReader::Outcome read, Clock::time_point now)
{
    if (!read.list)
    {
        LOG(ERROR) << m_settings.name << " keeps the allow-list it had: " << LogText(read.error, 1024);
        return;
    }
    m_allowed = std::move(*read.list);
    LOG(INFO) << m_settings.name << " read its allow-list " << m_settings.allowDirectory
              << " again: " << m_allowed.Size() << " keys";
    LogLeftOut(m_allowed, now);
    // The connections of removed keys stay open (a ROUTER socket cannot close one), but without a name
    // they get nothing but RouterOnline, and their Hellos are refused.
    const auto barred = [this](const MemberRegistry::Member & member) {
        return !m_allowed.Allows(member.key, member.name);
    };
    for (const std::string & name : m_members.RemoveWhere(barred))
        if (m_log.Allow(LogLimiter::Kind::Connection, now))
            LOG(WARNING) << m_settings.name << " dropped " << LogText(name) << ": its key may no longer register it";
}

void Router::Impl::LogLeftOut(const AllowList & list, Clock::time_point now)
{
    for (const std::string & reason : list.LeftOut())
        if (m_log.Allow(LogLimiter::Kind::Refusal, now))
            LOG(WARNING) << m_settings.name << " left a file out of its allow-list: " << LogText(reason, 1024);
    if (list.LeftOutCount() > list.LeftOut().size())
        LOG(WARNING) << m_settings.name << " left " << list.LeftOutCount() - list.LeftOut().size()
                     << " more files out of its allow-list " << m_settings.allowDirectory << ", unnamed here";
}

bool Router::Impl::HoldsName(const MemberRegistry::Member & member, Clock::time_point now)
{
    if (now - member.lastSeen > m_settings.checkInterval * s_silentIntervals)
        return false;
    // It fails at once when the connection has closed.
    return Probe(member.connection, member.name, now) != Delivery::Unreachable;
}

Router::Impl::Delivery Router::Impl::Probe(const std::string & connection, std::string_view name, Clock::time_point now)
{
    const Task probe(TaskDetails::ConnectionCheck, m_settings.name, name, m_settings.versions.front());
    return SendTo(connection, probe.ToJsonString(), now);
}

void Router::Impl::Forward(const std::string & connection, const MemberRegistry::Member & sender,
                           const TaskScan::Fields & task, zmq_msg_t & frame, Clock::time_point now)
{
    // Whatever an instance sends its caller under a call's id ends that call's hold.
    if (m_outstanding.Size() != 0 && Protocol::MemberName::GroupOf(sender.name))
        m_outstanding.Answered(connection, task.target.View(), task.id.View());
    MemberRegistry::Member * target = m_members.FindByName(task.target.View());
    MemberRegistry::Group * group = target == nullptr ? m_members.FindGroup(task.target.View()) : nullptr;
    if (target == nullptr && group == nullptr)
        return AnswerError(connection, task, Task::s_taskNotFoundError, now);
    if (group != nullptr)
        target = Balance(*group, task.version);
    else if (const std::vector<ApiVersion> & versions = target->versions;
             std::none_of(versions.begin(), versions.end(),
                          [&task](const ApiVersion & version) { return SameVersion(version, task.version); }))
        target = nullptr;
    if (target == nullptr)
        return AnswerError(connection, task, Task::s_incorrectVersionError, now);
    // The frame's bytes, which task views, move into the charge when the budget admits them.
    QueueBudget::Charge * admitted = m_budget.Admit(target->queue, sender.queue, frame);
    if (admitted == nullptr)
    {
        // Noted as a refused send is.
        static_cast<void>(Deliver(target->connection, target, m_forwardFrame, false, now));
        return NoteNotForwarded(connection, target->connection, task, false, now);
    }
    if (m_budget.GoesPlain(*admitted, now))
        QueueBudget::Plain(admitted, m_forwardFrame);
    else
        m_budget.Marked(admitted, m_forwardFrame);
    // A call to an instance is held until answered; its id is copied first, since the send takes the
    // bytes that task views.
    std::optional<OutstandingCalls::Call> held;
    if (task.queryResultNeeded && Protocol::MemberName::GroupOf(target->name))
        held = OutstandingCalls::Call{connection, sender.name, std::string(task.id.View()), task.version, now};
    const std::string instance = held ? target->connection : std::string();
    const Delivery delivery = Deliver(target->connection, target, m_forwardFrame, true, now);
    if (delivery == Delivery::Sent)
    {
        m_budget.Sent(admitted, now);
        if (held)
            m_outstanding.Hold(instance, std::move(*held));
        return m_stats.Forwarded();
    }
    m_budget.Unsent(admitted);
    // The frame holds the bytes that task views until the sender was told.
    NoteNotForwarded(connection, target->connection, task, delivery == Delivery::Unreachable, now);
    zmq_msg_close(&m_forwardFrame);
    zmq_msg_init(&m_forwardFrame);
}

MemberRegistry::Member * Router::Impl::Balance(MemberRegistry::Group & group, const ApiVersion & version)
{
    MemberRegistry::Member * chosen = nullptr;
    std::size_t fewest = 0;
    const std::size_t count = group.instances.size();
    const std::size_t first = group.turn;
    for (std::size_t step = 0; step < count; ++step)
    {
        const std::size_t index = (first + step) % count;
        MemberRegistry::Member * instance = group.instances[index];
        const std::vector<ApiVersion> & versions = instance->versions;
        if (std::none_of(versions.begin(), versions.end(),
                         [&version](const ApiVersion & own) { return SameVersion(own, version); }))
            continue;
        // One that is leaving counts as holding more than any other.
        const std::size_t held = instance->leaving ? std::numeric_limits<std::size_t>::max()
                                                   : m_outstanding.Count(instance->connection);
        if (chosen == nullptr || held < fewest)
        {
            chosen = instance;
            fewest = held;
            // The next call starts looking after this one, so that equals take turns.
            group.turn = index + 1;
        }
    }
    return chosen;
}

void Router::Impl::NoteRemoved(const MemberRegistry::Member & member)
{
    if (!Protocol::MemberName::GroupOf(member.name))
        return;
    for (OutstandingCalls::Call & call : m_outstanding.TakeAll(member.connection))
        m_lostCalls.emplace_back(member.name, std::move(call));
}

void Router::Impl::AnswerLostCalls(Clock::time_point now)
{
    // An answer may find its caller gone, whose removal may lose more calls.
    while (!m_lostCalls.empty())
    {
        std::vector<std::pair<std::string, OutstandingCalls::Call>> lost;
        lost.swap(m_lostCalls);
        if (m_log.Allow(LogLimiter::Kind::Connection, now))
            LOG(WARNING) << m_settings.name << " answered " << lost.size() << " call(s) held by "
                         << LogText(lost.front().first)
                         << (lost.size() > 1 && lost.back().first != lost.front().first ? " and others" : "") << " "
                         << s_targetLostError << ": the instance is gone";
        for (const auto & [instance, call] : lost)
        {
            Protocol::TaskText answer(TaskDetails::QueryResult, m_settings.name, call.caller, call.id,
                                      VersionText(call.version));
            answer.errorCode = s_targetLostError;
            Answer(call.connection, answer, now);
        }
    }
}

void Router::Impl::NoteNotForwarded(const std::string & connection, const std::string & target,
                                    const TaskScan::Fields & task, bool unreachable, Clock::time_point now)
{
    const char * why = unreachable ? "its connection is gone" : "its queue is full";
    // A copy: dropping the member ends its own.
    if (unreachable)
        DropMember(std::string(target), why, now);
    // Only a caller waiting for a result is told; an answer or a one-way call is dropped.
    if (task.queryResultNeeded)
        return AnswerError(connection, task, Task::s_socketSendingError, now);
    m_stats.DroppedSend();
    if (m_log.Allow(LogLimiter::Kind::DroppedSend, now))
        LOG(WARNING) << m_settings.name << " dropped a task from " << LogText(task.sender.View()) << " to "
                     << LogText(task.target.View()) << ": " << why;
}

Protocol::TaskText Router::Impl::MakeAnswer(TaskDetails::Type type, const TaskScan::Fields & task)
{
    return Protocol::TaskText(type, m_settings.name, task.sender.View(), task.id.View(), VersionText(task.version));
}

Protocol::TaskText Router::Impl::MakeRefusal(TaskDetails::Type type, const TaskScan::Fields & task,
                                             std::string_view error)
{
    Protocol::TaskText refusal = MakeAnswer(type, task);
    if (type == TaskDetails::RouterOnline)
        refusal.routerVersions = &m_versionsText;
    refusal.errorCode = error;
    return refusal;
}

std::string_view Router::Impl::VersionText(const ApiVersion & version)
{
    if (!m_answerVersion || !(*m_answerVersion == version))
    {
        m_answerVersionText = ApiVersion::ToString(version);
        m_answerVersion = version;
    }
    return m_answerVersionText;
}

void Router::Impl::Answer(const std::string & connection, const Protocol::TaskText & answer, Clock::time_point now)
{
    Answer(connection, answer.errorCode, answer.Write(), now);
}

void Router::Impl::Answer(const std::string & connection, std::string_view error, const std::string & text,
                          Clock::time_point now)
{
    // Only a traced router reads its answer back, to show it.
    if (m_settings.trace)
        LOG(INFO) << m_settings.name << " answered: " << LogText(Task(text).ToString(), 1024)
                  << (error.empty() ? std::string() : " [" + std::string(error) + "]");
    switch (SendTo(connection, text, now))
    {
    case Delivery::Sent:
        m_stats.Answered(error);
        return;
    case Delivery::NotQueued:
        return NoteDroppedAnswer(connection, now);
    case Delivery::Unreachable:
        DropMember(connection, "its connection is gone", now);
        return;
    }
}

void Router::Impl::NoteDroppedAnswer(const std::string & connection, Clock::time_point now)
{
    m_stats.DroppedSend();
    if (m_log.Allow(LogLimiter::Kind::DroppedSend, now))
        LOG(WARNING) << m_settings.name << " dropped its answer to " << Describe(connection) << ": its queue is full";
}

void Router::Impl::DropAnswerUnbuilt(const std::string & connection, Clock::time_point now)
{
    // Noted as a refused send is, so that a member whose queue stays full is still found stuck.
    zmq_msg_t unsent;
    zmq_msg_init(&unsent);
    static_cast<void>(Deliver(connection, nullptr, unsent, false, now));
    zmq_msg_close(&unsent);
    NoteDroppedAnswer(connection, now);
}

void Router::Impl::AnswerError(const std::string & connection, const TaskScan::Fields & task, const std::string & error,
                               Clock::time_point now)
{
    Answer(connection, MakeRefusal(TaskDetails::QueryResult, task, error), now);
}

Router::Impl::Delivery Router::Impl::SendTo(const std::string & connection, std::string_view text,
                                            Clock::time_point now)
{
    zmq_msg_t charged;
    zmq_msg_init(&charged);
    QueueBudget::Charge * charge = m_budget.AddFrame(charged, connection, text);
    const Delivery delivery = Deliver(connection, nullptr, charged, charge != nullptr, now);
    if (delivery == Delivery::Sent)
        m_budget.Sent(charge, now);
    // A frame that was not sent is released here.
    zmq_msg_close(&charged);
    return delivery;
}

Router::Impl::Delivery Router::Impl::Deliver(const std::string & connection, MemberRegistry::Member * member,
                                             zmq_msg_t & charged, bool admitted, Clock::time_point now)
{
    void * socket = static_cast<void *>(*m_socket);
    const std::size_t size = zmq_msg_size(&charged);
    // libzmq takes the rest of a message at once when it took its routing frame, so only an
    // interruption can stop the text, and the text is sent again.
    bool queued = admitted && zmq_send(socket, connection.data(), connection.size(), ZMQ_SNDMORE | ZMQ_DONTWAIT) >= 0;
    int error = admitted && !queued ? zmq_errno() : 0;
    while (queued && zmq_msg_send(&charged, socket, ZMQ_DONTWAIT) < 0 && (error = zmq_errno()) == EINTR)
        error = 0;
    queued = queued && error == 0;
    if (error == EHOSTUNREACH)
    {
        m_budget.Gone(connection);
        return Delivery::Unreachable;
    }
    if (error != 0 && error != EAGAIN && error != EINTR && m_log.Allow(LogLimiter::Kind::DroppedSend, now))
        LOG(ERROR) << m_settings.name << " failed to send to " << Describe(connection) << ": " << zmq_strerror(error);
    if (member == nullptr)
        member = m_members.FindByConnection(connection);
    if (!queued)
        m_budget.Collect();
    if (member != nullptr)
        MemberRegistry::NoteQueue(*member, !queued, queued ? 0 : QueueBudget::Queued(*member->queue), now);
    if (!queued)
        return Delivery::NotQueued;
    m_stats.Sent(size);
    m_stats.Queued(m_budget.Queued());
    return Delivery::Sent;
}

void Router::Impl::Sweep(Clock::time_point now)
{
    m_budget.Collect();
    m_outstanding.Expire(now);
    const Clock::duration silence = m_settings.checkInterval * s_silentIntervals;
    for (const std::string & name :
         m_members.RemoveWhere([&](MemberRegistry::Member & member) { return now - member.lastSeen > silence; }))
        if (m_log.Allow(LogLimiter::Kind::Connection, now))
            LOG(WARNING) << m_settings.name << " dropped " << LogText(name) << ": silent for " << s_silentIntervals
                         << " check intervals";
    // A peer whose queue stays full for a whole interval is treated as gone, so that its name is free
    // again. One that takes at least half of what waited when its queue filled is full no more; one
    // that only trickles through is as stuck as one that takes nothing.
    const auto stuck = [&](MemberRegistry::Member & member) {
        if (!member.fullSince)
            return false;
        const std::size_t queued = QueueBudget::Queued(*member.queue);
        if (queued * 2 <= member.queuedWhenFull)
        {
            member.fullSince.reset();
            return false;
        }
        return now - *member.fullSince >= m_settings.checkInterval;
    };
    for (const std::string & name : m_members.RemoveWhere(stuck))
        if (m_log.Allow(LogLimiter::Kind::Connection, now))
            LOG(WARNING) << m_settings.name << " dropped " << LogText(name)
                         << ": nothing could be queued for it for a check interval";
    // Texts forwarded as received stay on their connection's account until a charged text after them
    // is released (see QueueBudget), so a connection sent nothing since is sent one; a member that
    // was dropped since is still addressed, by no name.
    for (const std::string & connection : m_budget.Unconfirmed(now - m_settings.checkInterval))
    {
        const MemberRegistry::Member * member = m_members.FindByConnection(connection);
        if (Probe(connection, member != nullptr ? std::string_view(member->name) : std::string_view(), now) ==
            Delivery::Unreachable)
            DropMember(connection, "its connection is gone", now);
    }
    m_budget.Prune();
    m_log.Flush(now);
    if (m_zap)
        m_zap->FlushLog(now);
}

void Router::Impl::TrimHeapAfterCloses()
{
    // ZeroMQ's state for each connection is some 60 KiB of blocks that it writes only in part. Freed
    // by many closes, they stay resident, and the next connections write other parts of them: after a
    // few rounds of 10,000 members reconnecting the router held twice the memory of the first round.
    // Given back, they are fresh pages for the connections that come.
    if (m_closedSinceTrim < s_closesBeforeTrim)
        return;
    m_closedSinceTrim = 0;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void Router::Impl::DropClosed(Clock::time_point now)
{
    const std::vector<ConnectionEvents::Accepted> closes = m_events.TakeClosed();
    m_closedSinceTrim += closes.size();
    for (const ConnectionEvents::Accepted & closed : closes)
        for (const auto & [name, connection] : m_members.RemoveClosed(closed.descriptor, closed.number))
            if (m_log.Allow(LogLimiter::Kind::Connection, now))
                LOG(WARNING) << m_settings.name << " dropped " << LogText(name) << ": its connection closed";
    TrimHeapAfterCloses();
}

void Router::Impl::DropMember(const std::string & connection, const char * reason, Clock::time_point now)
{
    if (const std::optional<std::string> name = m_members.RemoveConnection(connection))
        if (m_log.Allow(LogLimiter::Kind::Connection, now))
            LOG(WARNING) << m_settings.name << " dropped " << LogText(*name) << ": " << reason;
}

std::string Router::Impl::Describe(const std::string & connection) const
{
    if (const MemberRegistry::Member * member = m_members.FindByConnection(connection))
        return LogText(member->name);
    return "connection " + Hex(connection);
}

} // namespace Kelstra::Tandrel
