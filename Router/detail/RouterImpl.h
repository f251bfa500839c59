#pragma once

#include "IPC/Task/Task.h"
#include "Protocol/detail/Descriptor.h"
#include "Protocol/detail/TaskText.h"
#include "Protocol/detail/WakeUp.h"
#include "Router/Router.h"
#include "Router/detail/AllowList.h"
#include "Router/detail/AllowListReader.h"
#include "Router/detail/ConnectionEvents.h"
#include "Router/detail/LogLimiter.h"
#include "Router/detail/MemberListText.h"
#include "Router/detail/MemberRegistry.h"
#include "Router/detail/OutstandingCalls.h"
#include "Router/detail/QueueBudget.h"
#include "Router/detail/RouterStats.h"
#include "Router/detail/StatusBudget.h"
#include "Router/detail/TaskScan.h"
#include "Router/detail/ZapHandler.h"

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

namespace Kelstra::Tandrel {

// What Router is: its socket and its rules (see Router). Run owns the socket's thread; Stop and Reload
// may be called from any thread.
class TANDREL_ROUTER_HIDDEN Router::Impl
{
public:
    using Clock = std::chrono::steady_clock;

    // Binds; throws what Router's constructors say.
    Impl(std::shared_ptr<zmqpp::context> context, Settings settings);
    ~Impl();

    Impl(const Impl &) = delete;
    Impl & operator=(const Impl &) = delete;

    const Settings & GetSettings() const noexcept { return m_settings; }
    void Run();
    void Stop() noexcept;
    void Reload() noexcept;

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
    void HandleHello(const std::string & connection, const Routing::TaskScan::Fields & hello, std::string_view key,
                     Clock::time_point now);
    // Answers a Status call with the counters and the members, within the Status budget.
    void AnswerStatus(const std::string & connection, const Routing::TaskScan::Fields & task, Clock::time_point now);
    void ReadAllowList();
    // Takes the list that a read gave in place of the one before, or logs why it could not be read.
    void SwapAllowList(Routing::AllowListReader::Outcome read, Clock::time_point now);
    // Logs the files of list that are not certificates (list.LeftOut).
    void LogLeftOut(const Routing::AllowList & list, Clock::time_point now);
    // Whether the member still holds its name: heard from within the silence limit and reachable.
    bool HoldsName(const Routing::MemberRegistry::Member & member, Clock::time_point now);
    // Sends the connection a ConnectionCheck, which peers take as bookkeeping, addressed to name.
    Delivery Probe(const std::string & connection, std::string_view name, Clock::time_point now);
    // Forwards a task from the connection of sender; the frame is left empty when the budget takes it.
    void Forward(const std::string & connection, const Routing::MemberRegistry::Member & sender,
                 const Routing::TaskScan::Fields & task, zmq_msg_t & frame, Clock::time_point now);
    // Tells the sender of a task that could not be queued for the target, or counts and logs its drop;
    // drops the target when it is unreachable.
    void NoteNotForwarded(const std::string & connection, const std::string & target,
                          const Routing::TaskScan::Fields & task, bool unreachable, Clock::time_point now);
    // An answer from the router to the sender of task, carrying its id and version; its views are valid
    // until the next answer is made.
    Protocol::TaskText MakeAnswer(TaskDetails::Type type, const Routing::TaskScan::Fields & task);
    // The same with the error code, and the router's versions on a RouterOnline.
    Protocol::TaskText MakeRefusal(TaskDetails::Type type, const Routing::TaskScan::Fields & task,
                                   std::string_view error);
    // The text of version as answers carry it; the last one made is kept, for peers speak one or few.
    std::string_view VersionText(const ApiVersion & version);
    void Answer(const std::string & connection, const Protocol::TaskText & answer, Clock::time_point now);
    // The same with the answer's text made already; error is its error code, or empty.
    void Answer(const std::string & connection, std::string_view error, const std::string & text,
                Clock::time_point now);
    // Counts and logs (at a limited rate) an answer that the connection's queue could not take.
    void NoteDroppedAnswer(const std::string & connection, Clock::time_point now);
    // The same for an answer not built because the connection's queue would not take it.
    void DropAnswerUnbuilt(const std::string & connection, Clock::time_point now);
    void AnswerError(const std::string & connection, const Routing::TaskScan::Fields & task, const std::string & error,
                     Clock::time_point now);
    // Sends a copy of text to the connection.
    Delivery SendTo(const std::string & connection, std::string_view text, Clock::time_point now);
    // Sends the frame the budget made, if it admitted it, to the connection, whose member is given when
    // the caller knows it; the caller closes the frame.
    Delivery Deliver(const std::string & connection, Routing::MemberRegistry::Member * member, zmq_msg_t & charged,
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
    Routing::MemberRegistry::Member * Balance(Routing::MemberRegistry::Group & group, const ApiVersion & version);
    // Notes a member that is being removed: the calls an instance held are to be answered.
    void NoteRemoved(const Routing::MemberRegistry::Member & member);
    // Answers target_lost to each call whose instance was removed.
    void AnswerLostCalls(Clock::time_point now);
    void TrimHeapAfterCloses();
    void DropMember(const std::string & connection, const char * reason, Clock::time_point now);
    std::string Describe(const std::string & connection) const;

    Settings m_settings;
    Protocol::TaskCheck::Limits m_limits;
    // The router's versions as RouterOnline carries them.
    std::string m_versionsText;
    // VersionText's last version and its text.
    std::optional<ApiVersion> m_answerVersion;
    std::string m_answerVersionText;
    std::shared_ptr<zmqpp::context> m_context;
    // Made before the socket binds, so that no handshake happens without them.
    Routing::AllowList m_allowed;
    std::unique_ptr<Routing::ZapHandler> m_zap;
    std::unique_ptr<zmqpp::socket> m_socket;
    // The frames of the message being handled, received on the socket's own handle.
    zmq_msg_t m_connectionFrame;
    zmq_msg_t m_textFrame;
    zmq_msg_t m_extraFrame;
    // What a forwarded text is sent in; empty between texts.
    zmq_msg_t m_forwardFrame;
    // Made before the socket binds, so that the events show the accept of every connection.
    Routing::ConnectionEvents m_events;
    // Connections closed since the heap was last trimmed.
    std::size_t m_closedSinceTrim = 0;
    Protocol::WakeUp m_wakeUp;
    // With CURVE; it gives the wake-up, so it goes first.
    std::unique_ptr<Routing::AllowListReader> m_allowReader;
    // The descriptors of the socket, the monitor, the wake-up and the ZAP handler, if any.
    std::array<pollfd, 4> m_watched{};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_reloadWanted{false};
    Routing::OutstandingCalls m_outstanding;
    // The calls held by instances removed since AnswerLostCalls, with their instances' names.
    std::vector<std::pair<std::string, Routing::OutstandingCalls::Call>> m_lostCalls;
    Routing::MemberRegistry m_members;
    Routing::MemberListText m_memberList;
    Routing::QueueBudget m_budget;
    Routing::LogLimiter m_log;
    Routing::RouterStats m_stats;
    Routing::StatusBudget m_statusBudget;
};

} // namespace Kelstra::Tandrel
