#include "Peer/detail/Link.h"

#include "IPC/Version/detail/VersionListText.h"
#include "Peer/ErrorCodes.h"
#include "Peer/LogText.h"
#include "Peer/detail/CallIds.h"
#include "Peer/detail/Log.h"
#include "Protocol/Limits.h"
#include "Protocol/MemberName.h"
#include "Protocol/detail/InprocEndpoint.h"
#include "Protocol/detail/ThreadOwn.h"

#include <zmq.h>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Kelstra::Tandrel::Peer {

using Protocol::InprocEndpoint;
using Protocol::PollDescriptors;
using Protocol::SocketDescriptor;
using Protocol::ThreadOwn;

namespace {

// Hellos whose answers still count: a router slow to answer may answer an older one first.
constexpr std::size_t rememberedHellos = 8;
// How soon a Hello that found no attached pipe is tried again.
constexpr std::chrono::milliseconds helloRetry{5};
// The router's longest names and version lists by default; longer ones are refused as it refuses them.
constexpr Protocol::TaskCheck::Limits receivedLimits{Protocol::Limits::longestNameSize, Protocol::Limits::mostVersions};
// The check intervals a connection may stay quiet, or take to finish its handshake, before it is given
// up: the router's own rule, so a listener that never finishes the greeting is found in seconds (libzmq
// waits 30 s by default).
constexpr int silentIntervals = 3;
// One round of taking input in: at most so many texts, for at most so long, so that a flood leaves
// time for the deadlines and for the threads that wait for the mutex.
constexpr int roundTexts = 256;
constexpr std::chrono::milliseconds roundTime{2};
// A kind of dropped input is logged line by line for a burst, then once a second.
constexpr int logBurst = 10;
constexpr std::chrono::seconds logWindow{1};

// The sockets the process's context takes: a peer has three (its own and the monitor's two ends), so
// libzmq's default of 1023 would stop a process at about 340 peers, where contexts of their own did not.
constexpr int sharedContextSockets = 8192;

int ThisProcess()
{
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// The context of the peers given none: one for the process, as ZeroMQ advises, so that their sockets
// share one I/O thread instead of each waking one of its own for every message. Made with the first
// of them and ended with the last; a child process makes its own, since a context does not outlive a
// fork.
std::shared_ptr<zmqpp::context> ProcessContext()
{
    static std::mutex mutex;
    static std::weak_ptr<zmqpp::context> shared;
    static int owner = 0;
    const std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<zmqpp::context> context = shared.lock();
    if (context && owner == ThisProcess())
        return context;
    context = std::make_shared<zmqpp::context>();
    context->set(zmqpp::context_option::max_sockets, sharedContextSockets);
    shared = context;
    owner = ThisProcess();
    return context;
}

// This thread's wake-up, made when it first polls a link and closed when it ends.
const WakeUp & ThisThreadsWakeUp() { return ThreadOwn<WakeUp, WakeUp>(); }

int Milliseconds(std::chrono::milliseconds duration, const char * field)
{
    constexpr auto longest = static_cast<long long>(Protocol::Limits::longestIntervalMs);
    if (duration.count() < 1 || duration.count() > longest)
        throw std::invalid_argument(std::string("Settings::") + field + " is " + std::to_string(duration.count()) +
                                    " ms, expected 1 to " + std::to_string(longest));
    return static_cast<int>(duration.count());
}

const Settings & Checked(const Settings & settings, const std::string & name)
{
    if (settings.routerEndpoint.empty())
        throw std::invalid_argument("Settings::routerEndpoint is empty");
    if (name.empty())
        throw std::invalid_argument("Settings::name is empty");
    if (!Protocol::MemberName::IsWellFormed(name))
        throw std::invalid_argument("Settings::name '" + LogText(name) +
                                    "' is not an instance's name GROUP#INSTANCE: one '#' between two names that "
                                    "are not empty");
    if (settings.routerName.empty())
        throw std::invalid_argument("Settings::routerName is empty");
    if (settings.versions.empty())
        throw std::invalid_argument("Settings::versions is empty: a Hello announces at least one version");
    if (settings.maxTaskSize < Protocol::Limits::smallestMaxTaskSize)
        throw std::invalid_argument("Settings::maxTaskSize is " + std::to_string(settings.maxTaskSize) +
                                    " bytes, expected at least " +
                                    std::to_string(Protocol::Limits::smallestMaxTaskSize));
    if (settings.inputBytes < settings.maxTaskSize)
        throw std::invalid_argument("Settings::inputBytes is " + std::to_string(settings.inputBytes) +
                                    " bytes, expected at least Settings::maxTaskSize (" +
                                    std::to_string(settings.maxTaskSize) + ")");
    Milliseconds(settings.checkInterval, "checkInterval");
    Milliseconds(settings.reconnectInterval, "reconnectInterval");
    if (settings.certificate.has_value() != !settings.routerKey.empty())
        throw std::invalid_argument(settings.certificate
                                        ? "Settings::routerKey is empty; CURVE needs the router's key too"
                                        : "Settings::routerKey is set without Settings::certificate");
    if (settings.certificate && !settings.certificate->HasSecret())
        throw std::invalid_argument("Settings::certificate is a public one; a peer needs its own secret certificate");
    if (!settings.routerKey.empty() && !Certificate::IsKey(settings.routerKey))
        throw std::invalid_argument("Settings::routerKey is not a key of 40 characters of Z85: '" +
                                    LogText(settings.routerKey) + "'");
    return settings;
}

// The name a key is made for is the one the router lets it take; an instance of a group adds its own
// part, drawn once here when not given.
std::string MemberName(const Settings & settings, const std::string & unnamed)
{
    std::string name = unnamed;
    if (!settings.name.empty())
        name = settings.name;
    else if (settings.certificate && !settings.certificate->Names().empty())
        name = settings.certificate->Names().front();
    if (!settings.joinGroup && settings.instance.empty())
        return name;
    if (!Protocol::MemberName::IsPlain(name) || !Protocol::MemberName::IsPlain(settings.instance))
        throw std::invalid_argument("Settings::name '" + LogText(name) + "' and Settings::instance '" +
                                    LogText(settings.instance) +
                                    "' make an instance's name NAME#INSTANCE: neither may hold '#'");
    return Protocol::MemberName::OfInstance(name,
                                            settings.instance.empty() ? CallIds::RandomTag(8) : settings.instance);
}

// The texts that may wait in the socket: the byte budget's worth of the longest, at least a minimum.
int InputTexts(const Settings & settings)
{
    const std::size_t texts = std::max<std::size_t>(settings.inputBytes / settings.maxTaskSize,
                                                    static_cast<std::size_t>(Link::minimumInputTexts));
    return static_cast<int>(std::min<std::size_t>(texts, std::numeric_limits<int>::max()));
}

} // namespace

bool Link::LimitedLog::Allows()
{
    const Clock::time_point now = Clock::now();
    if (now - m_windowStart >= logWindow)
    {
        // A window that followed a full one allows one line; one after a quiet window a burst again.
        m_linesInWindow = m_linesInWindow >= logBurst && now - m_windowStart < 2 * logWindow ? logBurst - 1 : 0;
        m_windowStart = now;
    }
    if (m_linesInWindow < logBurst)
    {
        ++m_linesInWindow;
        return true;
    }
    ++m_heldBack;
    return false;
}

std::uint64_t Link::LimitedLog::TakeHeldBack() noexcept { return std::exchange(m_heldBack, 0); }

Link::Link(const Settings & settings, const std::string & unnamed, Owner & owner)
    : m_name(MemberName(settings, unnamed))
    , m_settings(Checked(settings, m_name))
    , m_owner(owner)
    , m_context(m_settings.context ? m_settings.context : ProcessContext())
    , m_monitorEndpoint(InprocEndpoint("peer", "monitor"))
    , m_socket(std::make_unique<zmqpp::socket>(*m_context, zmqpp::socket_type::dealer))
    , m_monitor(std::make_unique<zmqpp::socket>(*m_context, zmqpp::socket_type::pair))
    , m_handshakeInterval(silentIntervals * m_settings.checkInterval)
    , m_nextCheck(Clock::now() + m_settings.checkInterval)
{
    const int interval = Milliseconds(m_settings.checkInterval, "checkInterval");
    m_socket->set(zmqpp::socket_option::immediate, true);
    m_socket->set(zmqpp::socket_option::linger, 0);
    m_socket->set(zmqpp::socket_option::reconnect_interval,
                  Milliseconds(m_settings.reconnectInterval, "reconnectInterval"));
    // The kernel's keepalive probes close the connection to a router host that is gone. ZeroMQ's own
    // heartbeats are not used: libzmq 4.3.4 aborts (!_io_error in stream_engine_base.cpp) when one falls
    // due on a connection whose input it held back and which then failed.
    const int seconds = std::max(1, interval / 1000);
    m_socket->set(zmqpp::socket_option::tcp_keepalive, 1);
    m_socket->set(zmqpp::socket_option::tcp_keepalive_idle, silentIntervals * seconds);
    m_socket->set(zmqpp::socket_option::tcp_keepalive_interval, seconds);
    m_socket->set(zmqpp::socket_option::tcp_keepalive_count, silentIntervals);
    // zmqpp's socket::set refuses the handshake interval, so libzmq takes it directly.
    const int handshake = static_cast<int>(m_handshakeInterval.count());
    if (zmq_setsockopt(static_cast<void *>(*m_socket), ZMQ_HANDSHAKE_IVL, &handshake, sizeof handshake) != 0)
        throw zmqpp::zmq_internal_exception();
    m_socket->set(zmqpp::socket_option::max_messsage_size, static_cast<std::int64_t>(m_settings.maxTaskSize));
    // Beyond this ZeroMQ stops reading the connection, so a flood waits in the sender's queue, not here.
    m_socket->set(zmqpp::socket_option::receive_high_water_mark, InputTexts(m_settings));
    // Without it libzmq takes an IPv6 address such as [::1] for the name of a network interface; with
    // it, a host name resolves to its IPv6 address alone, so it is only for an IPv6 address.
    const int ipv6 = 1;
    if (m_settings.routerEndpoint.rfind("tcp://[", 0) == 0 &&
        zmq_setsockopt(static_cast<void *>(*m_socket), ZMQ_IPV6, &ipv6, sizeof ipv6) != 0)
        throw zmqpp::zmq_internal_exception();
    if (m_settings.certificate)
    {
        m_socket->set(zmqpp::socket_option::curve_server_key, m_settings.routerKey);
        m_socket->set(zmqpp::socket_option::curve_public_key, m_settings.certificate->PublicKey());
        m_socket->set(zmqpp::socket_option::curve_secret_key, m_settings.certificate->SecretKey());
    }
    // The handshake's success, not the TCP connect, is when a pipe takes messages under ZMQ_IMMEDIATE.
    // A connect that nothing accepts shows as a try again with no connected event before it.
    m_socket->monitor(m_monitorEndpoint,
                      ZMQ_EVENT_HANDSHAKE_SUCCEEDED | zmqpp::event::connected | zmqpp::event::disconnected |
                          zmqpp::event::connect_retried | ZMQ_EVENT_HANDSHAKE_FAILED_AUTH |
                          ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL | ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL);
    m_monitor->connect(m_monitorEndpoint);
    m_socket->connect(m_settings.routerEndpoint);
    m_socketFd = SocketDescriptor(*m_socket);
    m_monitorFd = SocketDescriptor(*m_monitor);
}

Link::~Link()
{
    try
    {
        m_socket->unmonitor();
    }
    catch (const zmqpp::exception & error)
    {
        PEER_LOG(ERROR) << m_name << ": could not stop the socket monitor: " << error.what();
    }
    m_monitor->set(zmqpp::socket_option::linger, 0);
    m_monitor->close();
    m_socket->close();
}

Task Link::MakeTask(TaskDetails::Type type, const std::string & target) const
{
    Task task(type, m_name, target, m_settings.version);
    task.SetId(m_ids.Next());
    return task;
}

Link::Sent Link::Send(const std::string & text)
{
    Sent sent = m_connected ? Sent::Full : Sent::NoConnection;
    try
    {
        if (m_socket->send(text, true))
            sent = Sent::Queued;
    }
    catch (const zmqpp::exception & error)
    {
        PEER_LOG(ERROR) << m_name << ": could not send to " << m_settings.routerName << ": " << error.what();
        sent = Sent::NoConnection;
    }
    CheckInput();
    return sent;
}

void Link::CheckInput()
{
    // A thread waiting for the socket would sleep on, so what came is taken in here; else the next
    // thread to poll looks first.
    if (m_socketWaiters > 0)
        TakeInput({}, Clock::time_point::max());
    else
        m_inputUnchecked = true;
}

void Link::SayHello()
{
    Task hello = MakeTask(TaskDetails::Hello, m_settings.routerName);
    hello.SetPeerSupportedVersions(m_settings.versions);
    m_helloSent = Clock::now();
    // Known before it goes: the send takes in what has come, and a quick router's answer may be in it.
    m_helloIds.push_back(hello.GetId());
    m_helloWanted = Send(hello.ToJsonString()) != Sent::Queued;
    if (m_helloWanted)
    {
        // What the send took in may have said another Hello meanwhile, so this one is found by its id.
        const auto unsent = std::find(m_helloIds.begin(), m_helloIds.end(), hello.GetId());
        if (unsent != m_helloIds.end())
            m_helloIds.erase(unsent);
        return;
    }
    if (m_helloIds.size() > rememberedHellos)
        m_helloIds.pop_front();
    VLOG(1) << m_name << " says Hello to " << m_settings.routerName << " with "
            << VersionListText::Join(m_settings.versions);
}

void Link::SetState(LinkState state)
{
    if (m_state.exchange(state, std::memory_order_acq_rel) != state)
    {
        ++m_ownerNotes;
        m_owner.OnStateChanged(state);
    }
}

void Link::Poll(std::unique_lock<std::mutex> & lock, Clock::time_point until, const std::function<bool()> & takesInput)
{
    const auto takes = [&takesInput] { return !takesInput || takesInput(); };
    const std::uint64_t notes = m_ownerNotes;
    RunTimers(Clock::now());
    // The monitor is read once before the first wait: a socket's first message on a fresh pipe
    // signals its descriptor only after a read has found the pipe empty, and the connect may have
    // taken the signal of what came. Without it, a first wait as long as the check interval slept
    // through the handshake. Its Hello counts for the look at the socket below.
    if (!m_monitorRead)
    {
        m_monitorRead = true;
        ReadMonitor();
    }
    // What a send or a shortened take-in left on the socket would not wake the wait: looked for first,
    // and what it finds is the owner's to act on before anything waits.
    if (m_inputUnchecked && takes() && TakeInput(takesInput, until) > 0)
    {
        LetWaitersIn(lock);
        return RunTimers(Clock::now());
    }
    // So is what the owner was told meanwhile (a state, a task that a check-in's send took in): the
    // owner may have ended calls whose outcomes are handed on once this returns.
    if (m_ownerNotes != notes)
        return;
    const WakeUp & wake = ThisThreadsWakeUp();
    Clock::time_point wakeAt = std::min(until, m_nextCheck);
    if (m_helloWanted && m_connected)
        wakeAt = std::min(wakeAt, m_helloSent + helloRetry);
    {
        // Listed before the lock goes: a Wake from now on reaches this wait.
        const std::lock_guard<std::mutex> wakeLock(m_wakeMutex);
        m_wakeFds.push_back(&wake);
    }
    // The socket's descriptor last, left out while another thread takes the input.
    pollfd descriptors[] = {{wake.Get(), POLLIN, 0}, {m_monitorFd, POLLIN, 0}, {m_socketFd, POLLIN, 0}};
    const bool watchesSocket = takes();
    m_socketWaiters += watchesSocket ? 1 : 0;
    lock.unlock();
    // A deadline may lie anywhere (time_point::min() included): subtracted only when it is ahead.
    const Clock::time_point now = Clock::now();
    const std::chrono::milliseconds longestWait{3600000};
    const auto wait = wakeAt <= now
        ? std::chrono::milliseconds::zero()
        : std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(wakeAt - now, longestWait));
    PollDescriptors(descriptors, watchesSocket ? 3 : 2, static_cast<int>(wait.count()));
    Lock(lock);
    m_socketWaiters -= watchesSocket ? 1 : 0;
    {
        const std::lock_guard<std::mutex> wakeLock(m_wakeMutex);
        m_wakeFds.erase(std::find(m_wakeFds.begin(), m_wakeFds.end(), &wake));
    }
    // A Wake that came after the poll returned stays for the next one, which then returns at once.
    if (descriptors[0].revents != 0)
        wake.Take();
    // The monitor's events were all read the last time its descriptor signalled, or before the first
    // wait.
    if (descriptors[1].revents != 0)
        ReadMonitor();
    // A socket watched without a signal has nothing new: every socket operation meanwhile was followed
    // by a take-in, since this thread waited.
    if (takes() && (!watchesSocket || descriptors[2].revents != 0 || m_inputUnchecked) &&
        TakeInput(takesInput, until) > 0)
        LetWaitersIn(lock);
    RunTimers(Clock::now());
}

void Link::Lock(std::unique_lock<std::mutex> & lock)
{
    m_lockWaiters.fetch_add(1, std::memory_order_relaxed);
    lock.lock();
    m_lockTakes.fetch_add(1, std::memory_order_relaxed);
    m_lockWaiters.fetch_sub(1, std::memory_order_relaxed);
}

void Link::LetWaitersIn(std::unique_lock<std::mutex> & lock)
{
    if (m_lockWaiters.load(std::memory_order_relaxed) == 0)
        return;
    // A mutex let go is mostly taken again by the thread that let it go, before a sleeping waiter
    // wakes: this one waits until another took it (or none waits any more).
    const std::uint64_t takes = m_lockTakes.load(std::memory_order_relaxed);
    lock.unlock();
    while (m_lockWaiters.load(std::memory_order_relaxed) > 0 && m_lockTakes.load(std::memory_order_relaxed) == takes)
        std::this_thread::yield();
    Lock(lock);
}

int Link::TakeInput(const std::function<bool()> & takesInput, Clock::time_point until)
{
    if (m_takingInput)
        return 0;
    m_takingInput = true;
    // Until a receive finds nothing, the socket may hold more that no signal will announce.
    m_inputUnchecked = true;
    // A bounded round, so that a flood still lets the owner's own work, its deadlines and the threads
    // that wait for the mutex through; what is left is looked for by the next poll, which the Wake
    // makes come soon.
    const Clock::time_point roundEnd = std::min(until, Clock::now() + roundTime);
    int count = 0;
    bool cut = false;
    for (; count < roundTexts; ++count)
    {
        if (count > 0 && (m_lockWaiters.load(std::memory_order_relaxed) > 0 || Clock::now() >= roundEnd))
        {
            cut = true;
            break;
        }
        // Once the thread has what it came for, the rest waits for the next poll: no receive that
        // finds nothing. Not while another thread waits for the socket, since no signal would wake it.
        if (count > 0 && takesInput && m_socketWaiters == 0 && !takesInput())
            break;
        std::string text;
        try
        {
            if (!m_socket->receive(text, true))
            {
                m_inputUnchecked = false;
                break;
            }
            if (m_socket->get<bool>(zmqpp::socket_option::receive_more))
            {
                DropMultiFrame(text.size());
                continue;
            }
        }
        catch (const zmqpp::exception & error)
        {
            PEER_LOG(ERROR) << m_name << " failed to receive: " << error.what();
            break;
        }
        Handle(std::move(text));
    }
    if (cut || count == roundTexts)
        Wake();
    m_takingInput = false;
    return count;
}

void Link::DropMultiFrame(std::size_t firstFrameSize)
{
    // A message's frames come together: the rest is there.
    std::size_t frames = 1;
    std::size_t bytes = firstFrameSize;
    std::string frame;
    while (m_socket->get<bool>(zmqpp::socket_option::receive_more) && m_socket->receive(frame, true))
    {
        ++frames;
        bytes += frame.size();
    }
    m_multiFrame.fetch_add(1, std::memory_order_relaxed);
    if (m_multiFrameLog.Allows())
    {
        const std::uint64_t heldBack = m_multiFrameLog.TakeHeldBack();
        PEER_LOG(WARNING) << m_name << " dropped a message of " << frames << " frames (" << bytes << " bytes) from "
                          << m_settings.routerName << ": a task is one frame, as the router sends it"
                          << (heldBack > 0 ? "; " + std::to_string(heldBack) + " more held back since the last line"
                                           : std::string());
    }
}

void Link::Wake()
{
    const std::lock_guard<std::mutex> lock(m_wakeMutex);
    for (const WakeUp * wake : m_wakeFds)
        wake->Give();
}

void Link::ReadMonitor()
{
    zmqpp::message event;
    while ((m_monitor->get<int>(zmqpp::socket_option::events) & ZMQ_POLLIN) && m_monitor->receive(event, true))
    {
        std::uint16_t kind = 0;
        std::uint32_t value = 0;
        if (event.parts() < 1 || event.size(0) < sizeof kind + sizeof value)
            continue;
        std::memcpy(&kind, event.raw_data(0), sizeof kind);
        std::memcpy(&value, static_cast<const char *>(event.raw_data(0)) + sizeof kind, sizeof value);
        const std::string & endpoint = m_settings.routerEndpoint;
        if (kind == zmqpp::event::connected)
        {
            m_reachedListener = true;
            m_connectedAt = Clock::now();
        }
        else if (kind == ZMQ_EVENT_HANDSHAKE_FAILED_AUTH)
        {
            // The ZAP status code: 400 is a key the router does not know.
            Fail(LinkState::KeyRefused,
                 "key refused by " + endpoint +
                     (value == 400 ? std::string(": this peer's key is not on the router's allow-list; add its "
                                                 "public certificate there")
                                   : ": the router's authentication answered " + std::to_string(value)));
            m_reconnectWanted = true;
        }
        else if (kind == ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL || kind == ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL)
        {
            Fail(LinkState::HandshakeFailed, HandshakeFailure(kind, value));
            // libzmq gives up after a protocol error, but tries again after a closed or timed-out one.
            m_reconnectWanted = m_reconnectWanted || kind == ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL;
        }
        else if (kind == ZMQ_EVENT_HANDSHAKE_SUCCEEDED)
        {
            m_failureReason.clear();
            m_failuresLogged.clear();
            m_reconnectWanted = false;
            VLOG(1) << m_name << " connected to " << endpoint;
            m_connected = true;
            SetState(LinkState::Connecting);
            SayHello();
        }
        else if (kind == zmqpp::event::connect_retried && !m_reachedListener)
            Fail(LinkState::Unreachable,
                 "connection refused by " + endpoint + ": nothing listens there (is `tandrel router` running?)");
        else if (kind == zmqpp::event::disconnected || kind == zmqpp::event::connect_retried)
        {
            // libzmq gives an established connection up after a protocol error, a text longer than
            // maxTaskSize among them, and tries again after any other failure, which it says next.
            if (kind == zmqpp::event::disconnected && m_connected)
                m_reconnectWanted = true;
            else if (kind == zmqpp::event::connect_retried)
                m_reconnectWanted = false;
            if (m_connected)
                PEER_LOG(WARNING) << m_name << " lost its connection to " << endpoint;
            m_connected = false;
            m_helloWanted = false;
            // A failed handshake's connection closes too; the failure stays the state.
            if (m_failureReason.empty())
                SetState(LinkState::Down);
        }
        if (kind == zmqpp::event::connect_retried)
            m_reachedListener = false;
    }
}

std::string Link::HandshakeFailure(std::uint16_t kind, std::uint32_t value) const
{
    const std::string failed = "handshake failed with " + m_settings.routerEndpoint;
    const bool keyed = m_settings.certificate.has_value();
    if (kind == ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL && value == ZMQ_PROTOCOL_ERROR_ZMTP_MECHANISM_MISMATCH)
        return failed +
            (keyed ? ": the router takes plain connections only; leave Settings::certificate and routerKey empty"
                   : ": the router takes CURVE connections only; set Settings::certificate and routerKey");
    if (kind == ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL)
    {
        std::ostringstream error;
        error << std::hex << value;
        return failed + ": not a Tandrel router (ZeroMQ protocol error 0x" + error.str() + ")";
    }
    // A handshake that timed out met a listener that does not speak ZeroMQ: a router would have closed
    // it. A close comes at once (the time of reading the connected event may be a little late).
    const auto connected = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_connectedAt);
    if (connected * 2 >= m_handshakeInterval)
        return failed + ": not a Tandrel router (no ZeroMQ handshake within " +
            std::to_string(m_handshakeInterval.count()) + " ms)";
    // Closed mid-handshake. A router that meets another mechanism, or a key for another router, often
    // closes before this side has read why, so the likely causes are named by what this peer has.
    return failed +
        (keyed ? ": a wrong router key (Settings::routerKey must be the public key of the router's certificate), "
                 "a router that takes plain connections only, or not a Tandrel router"
               : ": the router takes CURVE connections only (set Settings::certificate and routerKey), or it is "
                 "not a Tandrel router");
}

void Link::Fail(LinkState state, std::string reason)
{
    // libzmq tries again every reconnect interval: one line for each kind until a handshake succeeds.
    if (std::find(m_failuresLogged.begin(), m_failuresLogged.end(), state) == m_failuresLogged.end())
    {
        m_failuresLogged.push_back(state);
        PEER_LOG(WARNING) << m_name << ": " << reason << "; trying again";
    }
    m_failureReason = std::move(reason);
    SetState(state);
}

void Link::Reconnect()
{
    m_reconnectWanted = false;
    m_reachedListener = false;
    VLOG(1) << m_name << " connects to " << m_settings.routerEndpoint << " again";
    try
    {
        m_socket->disconnect(m_settings.routerEndpoint);
    }
    catch (const zmqpp::exception & error)
    {
        VLOG(1) << m_name << ": nothing to disconnect: " << error.what();
    }
    try
    {
        m_socket->connect(m_settings.routerEndpoint);
    }
    catch (const zmqpp::exception & error)
    {
        PEER_LOG(ERROR) << m_name << ": could not connect to " << m_settings.routerEndpoint
                        << " again: " << error.what();
    }
    CheckInput();
}

void Link::Handle(std::string text)
{
    std::optional<ReceivedTask> parsed;
    try
    {
        parsed = ReceivedTask::Read(std::move(text), receivedLimits);
    }
    catch (const std::invalid_argument & error)
    {
        m_malformed.fetch_add(1, std::memory_order_relaxed);
        if (m_malformedLog.Allows())
        {
            const std::uint64_t heldBack = m_malformedLog.TakeHeldBack();
            PEER_LOG(WARNING) << m_name << " dropped a task: " << LogText(error.what())
                              << (heldBack > 0 ? "; " + std::to_string(heldBack) + " more held back since the last line"
                                               : std::string());
        }
        return;
    }
    ReceivedTask & task = *parsed;
    if (task.sender == m_settings.routerName)
    {
        if (task.type == TaskDetails::ConnectionCheck)
            return;
        if (task.type == TaskDetails::RouterOnline)
        {
            if (IsHelloId(task.id))
                return HandleHelloAnswer(task);
            // Not known to the router (it restarted, or dropped this peer). A Hello of our own younger
            // than an interval will register us; an older one was lost.
            if (GetState() == LinkState::Ready)
                VLOG(1) << m_name << ": " << m_settings.routerName << " does not know this peer";
            if (GetState() != LinkState::Connecting || Clock::now() - m_helloSent > m_settings.checkInterval)
            {
                SetState(LinkState::Connecting);
                SayHello();
            }
        }
    }
    ++m_ownerNotes;
    m_owner.OnTask(std::move(task));
}

bool Link::IsHelloId(const std::string & id) const
{
    return std::find(m_helloIds.begin(), m_helloIds.end(), id) != m_helloIds.end();
}

void Link::HandleHelloAnswer(const ReceivedTask & answer)
{
    m_helloIds.erase(std::find(m_helloIds.begin(), m_helloIds.end(), answer.id));
    if (!answer.hasError)
    {
        VLOG(1) << m_name << " is a member of " << m_settings.routerName;
        m_routerVersions.clear();
        return SetState(LinkState::Ready);
    }
    const std::string & code = answer.errorText;
    m_routerVersions = answer.routerVersions;
    const LinkState refused = code == ErrorCodes::nameInUse ? LinkState::NameInUse
        : code == ErrorCodes::tooManyMembers                ? LinkState::TooManyMembers
        : code == ErrorCodes::nameNotAllowed                ? LinkState::NameNotAllowed
                                                            : LinkState::VersionsRefused;
    // The Hello is repeated every interval; only a new refusal is worth a line.
    if (GetState() != refused)
        PEER_LOG(ERROR) << m_name << ": " << m_settings.routerName << " refused the Hello (" << LogText(code)
                        << "), it supports " << LogText(VersionListText::Join(m_routerVersions))
                        << "; saying Hello again every check interval";
    SetState(refused);
}

void Link::RunTimers(Clock::time_point now)
{
    if (m_helloWanted && m_connected && now >= m_helloSent + helloRetry)
        SayHello();
    if (now < m_nextCheck)
        return;
    m_nextCheck = now + m_settings.checkInterval;
    if (m_reconnectWanted)
        Reconnect();
    if (!m_connected)
        return;
    const LinkState state = GetState();
    if (state == LinkState::Ready)
        Send(MakeTask(TaskDetails::ConnectionCheck, m_settings.routerName).ToJsonString());
    else if (state != LinkState::Connecting || now - m_helloSent > m_settings.checkInterval)
        SayHello();
}

} // namespace Kelstra::Tandrel::Peer
