#pragma once

#include "IPC/Task/Task.h"
#include "Peer/Certificate.h"
#include "common/Defaults.h"
#include "router/AllowList.h"
#include "router/AllowListReader.h"
#include "router/ConnectionEvents.h"
#include "router/LogLimiter.h"
#include "router/MemberListText.h"
#include "router/MemberRegistry.h"
#include "router/OutstandingCalls.h"
#include "router/QueueBudget.h"
#include "router/RouterStats.h"
#include "router/StatusBudget.h"
#include "router/TaskScan.h"
#include "router/WakeUp.h"
#include "router/ZapHandler.h"

#include <poll.h>
#include <zmqpp/zmqpp.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelstra::Tandrel::Tools {

// The central router: a ROUTER socket that registers peers by their Hello, answers the tasks addressed
// to its own name (Hello, RequestMembers, ConnectionCheck) and forwards every other task, as the exact
// text received, to the member named as its target. It trusts no peer: every input is bounded, no send
// waits for a peer, a name belongs to the connection that registered it, and what it refuses is logged
// (at a limited rate) with the reason. Given a certificate and an allow-list, its socket is a CURVE
// server that lets in only the keys on the list (see ZapHandler), and each connection may register only
// the names its key carries. Run owns the socket's thread; Stop and Reload may be called from any thread.
class Router
{
public:
    using Clock = std::chrono::steady_clock;

    // The error texts of the router's own refusals, beside the library's codes.
    static const std::string s_nameInUseError;
    // A Hello under a name that the connection's key may not register.
    static const std::string s_nameNotAllowedError;
    static const std::string s_tooManyMembersError;
    static const std::string s_targetLostError;
    static const std::string s_senderMismatchError;
    // A Status refused by its budget (see StatusBudget).
    static const std::string s_rateLimitedError;
    // A list of members longer than the longest task text.
    static const std::string s_answerTooLargeError;
    // The function of the call addressed to the router that it answers with its counters and members.
    static const std::string s_statusFunction;

    struct Settings
    {
        std::string endpoint = Defaults::endpoint;
        std::string name = Defaults::routerName;
        std::vector<ApiVersion> versions{Defaults::Version()};
        // Peers are expected to send a task at least this often; a member silent for
        // Defaults::silentIntervals of them is dropped, and a connection that does not finish its
        // handshake within as long is closed.
        std::chrono::milliseconds checkInterval = Defaults::checkInterval;
        // ZeroMQ closes a connection that sends a longer frame before it is read whole.
        std::size_t maxTaskSize = Defaults::maxTaskSize;
        // A task whose sender, target or id is longer is bad input.
        std::size_t maxNameSize = 256;
        // A Hello that announces more versions is bad input.
        std::size_t maxVersions = 64;
        // A Hello under a new name beyond this many members is refused.
        std::size_t maxMembers = 10000;
        // The calls forwarded to instances of groups that are held until answered (see
        // OutstandingCalls): at most so many for one instance and for all, each for at most so long.
        std::size_t maxOutstandingPerInstance = 10000;
        std::size_t maxOutstanding = 100000;
        std::chrono::milliseconds outstandingTime{60000};
        // Messages that may wait for one peer.
        int queueSize = 1000;
        // Bytes that may wait for one peer, and for all together (see QueueBudget).
        std::size_t peerQueueBytes = std::size_t{8} << 20;
        std::size_t totalQueueBytes = std::size_t{256} << 20;
        // Log every task received and every answer given, at INFO. Off, no task costs a log line.
        bool trace = false;
        // How often the counters are logged, at INFO.
        std::chrono::milliseconds statsInterval{60000};
        // CURVE: the router's own secret certificate and the folder of the public certificates of the
        // peers it lets in (see AllowList), both or neither. Without them, any peer that reaches the
        // endpoint may register any free name, and traffic is not encrypted.
        std::optional<Peer::Certificate> certificate;
        std::string allowDirectory;
    };

    // The bounds of each setting; the constructor refuses a value outside them.
    struct Range
    {
        std::uint64_t low;
        std::uint64_t high;
    };
    static constexpr Range checkIntervalRange{1, 3600000};
    static constexpr Range maxTaskSizeRange{256, std::uint64_t{1} << 30};
    static constexpr Range maxNameSizeRange{1, 65536};
    static constexpr Range maxVersionsRange{1, 4096};
    static constexpr Range maxMembersRange{1, 1000000};
    static constexpr Range maxOutstandingRange{1, 100000000};
    static constexpr Range outstandingTimeRange{1, 86400000};
    static constexpr Range queueSizeRange{1, 1000000};
    static constexpr Range peerQueueBytesRange{1024, std::uint64_t{1} << 32};
    static constexpr Range totalQueueBytesRange{1024, std::uint64_t{1} << 40};
    static constexpr Range statsIntervalRange{1000, 86400000};

    // Binds. Throws std::invalid_argument naming the setting that is out of its range (or an empty
    // name or version list, a total queue smaller than a peer's, a certificate without its allow-list
    // or the other way round, or a public certificate), Peer::CertificateError naming the file of the
    // allow-list that cannot be used, and zmqpp::exception when the endpoint cannot be bound.
    Router(std::shared_ptr<zmqpp::context> context, Settings settings);
    ~Router();

    Router(const Router &) = delete;
    Router & operator=(const Router &) = delete;

    const Settings & GetSettings() const noexcept { return m_settings; }
    // Serves until Stop.
    void Run();
    void Stop();
    // Has the allow-list read again, off Run's thread, which serves with the list it has until the new
    // one is read whole and takes it in one step: members whose keys may no longer register their
    // names are dropped, the others keep their connections and names. An allow-list that cannot be
    // read is logged and the one before kept. Calls during a read make one more read after it. Without
    // CURVE, only logged.
    void Reload();

private:
    enum class Delivery
    {
        Sent,
        NotQueued,
        Unreachable,
    };

    // Receives the next message: its routing frame into m_connectionFrame and its first frame after
    // that into m_textFrame; counts its frames after the routing one and their bytes. False when none
    // waits.
    bool Receive(std::size_t & frames, std::size_t & bytes);
    void Handle(std::size_t frames, std::size_t bytes, Clock::time_point now);
    // Handles the text of a received frame, its bytes; a forwarded task takes the frame's bytes with it.
    // key is the connection's (its User-Id), empty without CURVE.
    void Handle(const std::string & connection, zmq_msg_t & frame, std::string_view text, std::string_view key,
                Clock::time_point now);
    void DropBadInput(const std::string & connection, const char * what, const std::string & reason,
                      Clock::time_point now);
    void HandleHello(const std::string & connection, const TaskScan::Fields & hello, std::string_view key,
                     Clock::time_point now);
    // Answers a Status call with the counters and the members, within the Status budget.
    void AnswerStatus(const std::string & connection, const TaskScan::Fields & task, Clock::time_point now);
    void ReadAllowList();
    // Takes the list that a read gave in place of the one before, or logs why it could not be read.
    void SwapAllowList(AllowListReader::Outcome read, Clock::time_point now);
    // Logs the files of list that are not certificates (list.LeftOut).
    void LogLeftOut(const AllowList & list, Clock::time_point now);
    // Whether the member still holds its name: heard from within the silence limit and reachable.
    bool HoldsName(const MemberRegistry::Member & member, Clock::time_point now);
    // Sends the connection a ConnectionCheck, which peers take as bookkeeping, addressed to name.
    Delivery Probe(const std::string & connection, std::string_view name, Clock::time_point now);
    // Forwards a task from the connection of sender; the frame is left empty when the budget takes it.
    void Forward(const std::string & connection, const MemberRegistry::Member & sender, const TaskScan::Fields & task,
                 zmq_msg_t & frame, Clock::time_point now);
    // Tells the sender of a task that could not be queued for the target, or counts and logs its drop;
    // drops the target when it is unreachable.
    void NoteNotForwarded(const std::string & connection, const std::string & target, const TaskScan::Fields & task,
                          bool unreachable, Clock::time_point now);
    // An answer from the router to the sender of task, carrying its id.
    Task MakeAnswer(TaskDetails::Type type, const TaskScan::Fields & task) const;
    Task MakeRefusal(TaskDetails::Type type, const TaskScan::Fields & task, const std::string & error) const;
    void Answer(const std::string & connection, const Task & answer, Clock::time_point now);
    // The same with the answer's text made already (the answer itself is what the trace shows).
    void Answer(const std::string & connection, const Task & answer, const std::string & text, Clock::time_point now);
    // Counts and logs (at a limited rate) an answer that the connection's queue could not take.
    void NoteDroppedAnswer(const std::string & connection, Clock::time_point now);
    // The same for an answer not built because the connection's queue would not take it.
    void DropAnswerUnbuilt(const std::string & connection, Clock::time_point now);
    void AnswerError(const std::string & connection, const TaskScan::Fields & task, const std::string & error,
                     Clock::time_point now);
    // Sends a copy of text to the connection.
    Delivery SendTo(const std::string & connection, std::string_view text, Clock::time_point now);
    // Sends the frame the budget made, if it admitted it, to the connection, whose member is given when
    // the caller knows it; the caller closes the frame.
    Delivery Deliver(const std::string & connection, MemberRegistry::Member * member, zmq_msg_t & charged,
                     bool admitted, Clock::time_point now);
    void Sweep(Clock::time_point now);
    // Waits up to timeout for any of the sockets or the wake-up; sets the flags of the monitor and the
    // ZAP handler when they have something. The sockets are watched by their descriptors, which libzmq
    // makes readable when a command comes for a socket that was last found with nothing to read; so
    // each is read until it has nothing before a wait that may sleep.
    void Wait(std::chrono::milliseconds timeout, bool & eventsWaiting, bool & zapWaiting);
    // Drops the members whose connections the events read so far show closed.
    void DropClosed(Clock::time_point now);
    // The instance of the call's target group that takes it: of those that support its version, the
    // one holding the fewest calls, equals in turn; null when none supports it.
    MemberRegistry::Member * Balance(MemberRegistry::Group & group, const ApiVersion & version);
    // Notes a member that is being removed: the calls an instance held are to be answered.
    void NoteRemoved(const MemberRegistry::Member & member);
    // Answers target_lost to each call whose instance was removed.
    void AnswerLostCalls(Clock::time_point now);
    void TrimHeapAfterCloses();
    void DropMember(const std::string & connection, const char * reason, Clock::time_point now);
    std::string Describe(const std::string & connection) const;

    Settings m_settings;
    Peer::TaskCheck::Limits m_limits;
    std::shared_ptr<zmqpp::context> m_context;
    // Made before the socket binds, so that no handshake happens without them.
    AllowList m_allowed;
    std::unique_ptr<ZapHandler> m_zap;
    std::unique_ptr<zmqpp::socket> m_socket;
    // The frames of the message being handled, received on the socket's own handle.
    zmq_msg_t m_connectionFrame;
    zmq_msg_t m_textFrame;
    zmq_msg_t m_extraFrame;
    // What a forwarded text is sent in; empty between texts.
    zmq_msg_t m_forwardFrame;
    // Made before the socket binds, so that the events show the accept of every connection.
    ConnectionEvents m_events;
    // Connections closed since the heap was last trimmed.
    std::size_t m_closedSinceTrim = 0;
    WakeUp m_wakeUp;
    // With CURVE; it gives the wake-up, so it goes first.
    std::unique_ptr<AllowListReader> m_allowReader;
    // The descriptors of the socket, the monitor, the wake-up and the ZAP handler, if any.
    std::array<pollfd, 4> m_watched{};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_reloadWanted{false};
    OutstandingCalls m_outstanding;
    // The calls held by instances removed since AnswerLostCalls, with their instances' names.
    std::vector<std::pair<std::string, OutstandingCalls::Call>> m_lostCalls;
    MemberRegistry m_members;
    MemberListText m_memberList;
    QueueBudget m_budget;
    LogLimiter m_log;
    RouterStats m_stats;
    StatusBudget m_statusBudget;
};

} // namespace Kelstra::Tandrel::Tools
