#include "Peer/Client.h"

#include "Peer/ErrorCodes.h"
#include "Peer/LogText.h"
#include "Peer/Signature.h"
#include "Peer/detail/CallIds.h"
#include "Peer/detail/Link.h"
#include "Peer/detail/Log.h"
#include "Protocol/MemberName.h"
#include "Protocol/detail/TaskText.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace Kelstra::Tandrel::Peer {

namespace {

using Clock = CallOptions::Clock;

// How soon a call that met a full queue is tried again.
constexpr std::chrono::milliseconds fullQueueRetry{1};

Outcome Ending(Outcome::Status status, std::string reason, std::string code = std::string())
{
    Outcome outcome;
    outcome.status = status;
    outcome.code = std::move(code);
    outcome.reason = std::move(reason);
    return outcome;
}

// The outcome of a call that a failed try to connect ends; none for the other states.
std::optional<Outcome::Status> ConnectionFailure(LinkState state)
{
    switch (state)
    {
    case LinkState::Unreachable:
        return Outcome::Status::Unreachable;
    case LinkState::HandshakeFailed:
        return Outcome::Status::HandshakeFailed;
    case LinkState::KeyRefused:
        return Outcome::Status::KeyRefused;
    default:
        return std::nullopt;
    }
}

Values ResultsOf(ReceivedTask & answer)
{
    if (answer.type == TaskDetails::RequestMembers)
    {
        Values members;
        for (const std::string & name : answer.members)
            members.Add(name);
        return members;
    }
    return Values{std::move(answer.function.paramTypes), std::move(answer.function.paramValues)};
}

} // namespace

class Client::Impl final : private Link::Owner
{
public:
    // A blocking call's completion slot and the thread that waits for it: either the leader, the one
    // thread that polls the link while blocking calls wait, or a follower, asleep on the slot until
    // the outcome comes or the leader hands it the link.
    struct Waiter
    {
        // Under the link's mutex.
        bool polling = false;
        std::thread::id thread = std::this_thread::get_id();
        // Under both the link's mutex and this one: read under either.
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<Outcome> outcome;
        bool leads = false;
    };

    explicit Impl(const Settings & settings)
        : m_link(Checked(settings), CallIds::DefaultName(), *this)
        , m_versionText(ApiVersion::ToString(m_link.GetSettings().version))
        , m_thread([this] { Loop(); })
    {
    }

    ~Impl()
    {
        m_stopping = true;
        m_link.Wake();
        m_thread.join();
    }

    const std::string & Name() const noexcept { return m_link.Name(); }
    LinkState GetState() const noexcept { return m_link.GetState(); }

    // Not on the link's mutex, which a flood of input may keep busy.
    bool WaitUntilReady(Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(m_stateMutex);
        return m_stateChanged.wait_until(lock, deadline, [this] { return GetState() == LinkState::Ready; });
    }

    // What goes out for a call: its id, its target and its text.
    struct Outgoing
    {
        std::string id;
        std::string target;
        std::string text;
    };

    static Outgoing Prepare(const Task & task) { return Outgoing{task.GetId(), task.GetTarget(), task.ToJsonString()}; }

    // A call of function on target, its text written straight from its fields (no Task made: its tree
    // cost as much as the rest of the call's path).
    Outgoing PrepareCall(const std::string & target, const std::string & function, const Values & arguments)
    {
        Outgoing outgoing{m_link.Ids().Next(), target, std::string()};
        const Protocol::TaskText::Call call{function, arguments.types, arguments.values};
        Protocol::TaskText text{TaskDetails::QueryResult, Name(), target, outgoing.id, m_versionText};
        text.call = &call;
        text.queryResultNeeded = true;
        outgoing.text = text.Write();
        return outgoing;
    }

    std::future<Outcome> Submit(Outgoing && call, TaskDetails::Type answerType, const CallOptions & options)
    {
        std::string id = std::move(call.id);
        Request request = MakeRequest(std::move(call), answerType, options);
        std::future<Outcome> future = request.promise.emplace().get_future();
        std::unique_lock<std::mutex> lock = m_link.Locked();
        Add(std::move(id), std::move(request));
        Unlock(lock);
        return future;
    }

    void Submit(Outgoing && call, TaskDetails::Type answerType, const CallOptions & options, Callback done)
    {
        if (!done)
            throw std::invalid_argument("Client::CallAsync: the callback is empty");
        std::string id = std::move(call.id);
        Request request = MakeRequest(std::move(call), answerType, options);
        request.callback = std::move(done);
        std::unique_lock<std::mutex> lock = m_link.Locked();
        Add(std::move(id), std::move(request));
        Unlock(lock);
    }

    // Sends the call on this thread and waits for its outcome here. The first blocking call to wait
    // leads: it polls the link and takes in every answer that comes, its own with no hand-over; the
    // others follow, each asleep on its own slot until the leader fills it (one wake-up, for its owner
    // alone). A leader whose own outcome came hands the link to the longest-waiting follower, and the
    // client's thread polls only while no blocking call waits, so that one thread polls at a time.
    Outcome Wait(Outgoing && call, TaskDetails::Type answerType, const CallOptions & options)
    {
        Waiter waiter;
        std::string id = std::move(call.id);
        Request request = MakeRequest(std::move(call), answerType, options);
        request.waiter = &waiter;
        std::unique_lock<std::mutex> lock = m_link.Locked();
        Add(std::move(id), std::move(request));
        if (!waiter.outcome && m_leader == nullptr)
            m_leader = &waiter;
        while (!waiter.outcome)
        {
            // The futures this thread made ready are not left waiting while it sleeps.
            SetReadyFutures(lock);
            if (waiter.outcome)
                break;
            if (m_leader == &waiter)
            {
                waiter.polling = true;
                // Once its own outcome came and no other call waits, what comes next is the next
                // poller's; while others wait, it takes their answers in too (no hand-over for them).
                m_link.Poll(lock, options.deadline, [this, &waiter] { return !waiter.outcome || !m_pending.empty(); });
                waiter.polling = false;
            }
            else if (Follow(lock, waiter, options.deadline))
                return std::move(*waiter.outcome);
            ExpireDeadlines(Clock::now());
        }
        if (m_leader == &waiter)
            HandOver();
        Unlock(lock);
        return std::move(*waiter.outcome);
    }
    Task MakeTask(TaskDetails::Type type, const std::string & target) const { return m_link.MakeTask(type, target); }
    const Settings & GetSettings() const noexcept { return m_link.GetSettings(); }
    Counters GetCounters() const noexcept
    {
        return Counters{m_late.load(), m_stray.load(), m_link.MalformedTexts(), m_link.MultiFrameMessages()};
    }

private:
    struct Request
    {
        std::string target;
        TaskDetails::Type answerType = TaskDetails::QueryResult;
        std::string text;
        Clock::time_point deadline;
        bool waitForReady = true;
        // A blocking call's slot, while the call is pending; an asynchronous call has its promise or
        // its callback.
        Waiter * waiter = nullptr;
        std::optional<std::promise<Outcome>> promise;
        Callback callback;
    };

    // Each timer names its call by the key of the call's entry, which stays in place while the entry
    // does (its timers go first), so that a call's id is not copied for each timer.
    using Timers = std::multimap<Clock::time_point, const std::string *>;

    struct Pending
    {
        Request request;
        bool sent = false;
        // Whether the call was ever queued, to be told from one that a failed connection kept back.
        bool wentOut = false;
        Timers::iterator deadlineTimer;
        std::optional<Timers::iterator> retryTimer;
        // Why a call that waits for ready is still waiting, for its DeadlinePassed.
        std::string waitingFor;
    };

    using PendingMap = std::map<std::string, Pending>;

    static const Settings & Checked(const Settings & settings)
    {
        if (settings.maxCallsInFlight < 1)
            throw std::invalid_argument("Settings::maxCallsInFlight is 0, expected at least 1");
        return settings;
    }

    static Request MakeRequest(Outgoing && call, TaskDetails::Type answerType, const CallOptions & options)
    {
        Request request;
        request.target = std::move(call.target);
        request.answerType = answerType;
        request.text = std::move(call.text);
        request.deadline = options.deadline;
        request.waitForReady = options.waitForReady;
        return request;
    }

    // The thread of the client: the poller while no call's thread is, and the timers' keeper.
    void Loop()
    {
        std::unique_lock<std::mutex> lock(m_link.Mutex());
        while (!m_stopping)
        {
            FireRetries(Clock::now());
            ExpireDeadlines(Clock::now());
            // Before the wait: the calls taken in by the last one, or ended just now, and what they
            // add (calls, timers) counts for this one.
            RunCallbacks(lock);
            m_wakeAt = Clock::now() + m_link.GetSettings().checkInterval;
            if (!m_deadlines.empty())
                m_wakeAt = std::min(m_wakeAt, m_deadlines.begin()->first);
            if (!m_retries.empty())
                m_wakeAt = std::min(m_wakeAt, m_retries.begin()->first);
            // A call's thread that leads takes the input in: left to it, its wake-up stays its own.
            m_link.Poll(lock, m_wakeAt, [this] { return m_threadTakesInput = m_leader == nullptr; });
            m_threadTakesInput = false;
        }
        // A callback may make calls while the client closes: they end here too.
        do
        {
            while (!m_pending.empty())
                Complete(m_pending.begin(), Ending(Outcome::Status::NotConnected, "the client was closed"));
            RunCallbacks(lock);
        } while (!m_pending.empty());
    }

    // Releases the lock held by lock, then makes the futures of the calls that ended ready: a caller's
    // thread woken by its future finds the lock free for its next call, instead of waking the thread
    // that took the answers in again to have it.
    void Unlock(std::unique_lock<std::mutex> & lock)
    {
        std::vector<std::pair<std::promise<Outcome>, Outcome>> ready;
        ready.swap(m_readyFutures);
        lock.unlock();
        for (auto & [promise, outcome] : ready)
            promise.set_value(std::move(outcome));
    }

    // With the lock held by lock, held again on return: the futures of the calls that ended made ready.
    void SetReadyFutures(std::unique_lock<std::mutex> & lock)
    {
        if (m_readyFutures.empty())
            return;
        Unlock(lock);
        m_link.Lock(lock);
    }

    // On the client's thread, without the lock: the futures and the callbacks of the calls that ended.
    void RunCallbacks(std::unique_lock<std::mutex> & lock)
    {
        while (!m_ended.empty() || !m_readyFutures.empty())
        {
            std::vector<std::pair<Callback, Outcome>> ended;
            ended.swap(m_ended);
            Unlock(lock);
            for (auto & [callback, outcome] : ended)
            {
                try
                {
                    callback(std::move(outcome));
                }
                catch (const std::exception & error)
                {
                    PEER_LOG(ERROR) << Name() << ": a call's callback threw: " << error.what();
                }
                catch (...)
                {
                    PEER_LOG(ERROR) << Name() << ": a call's callback threw a non-standard exception";
                }
            }
            m_link.Lock(lock);
        }
    }

    // With the lock held: the call with the id id.
    void Add(std::string id, Request request)
    {
        const std::size_t cap = m_link.GetSettings().maxCallsInFlight;
        if (m_pending.size() >= cap)
            return Deliver(request,
                           Ending(Outcome::Status::TooManyCalls,
                                  "this client has Settings::maxCallsInFlight (" + std::to_string(cap) +
                                      ") calls in flight; wait for some to end, or raise the setting"));
        const Clock::time_point deadline = request.deadline;
        const bool blocking = request.waiter != nullptr;
        const auto [entry, added] = m_pending.emplace(std::move(id),
                                                      Pending{std::move(request), false, false, {}, {}, {}});
        entry->second.deadlineTimer = m_deadlines.emplace(deadline, &entry->first);
        // A blocking call's own thread keeps its deadline; the client's thread keeps the others, and
        // takes their answers in unless a call's thread leads.
        if (!blocking)
        {
            WakeFor(deadline);
            if (m_leader == nullptr && !m_threadTakesInput)
                m_link.Wake();
        }
        Dispatch(entry);
    }

    // Makes the client's thread wake for a timer that falls before it would.
    void WakeFor(Clock::time_point when)
    {
        if (when < m_wakeAt)
        {
            m_wakeAt = when;
            m_link.Wake();
        }
    }

    // Sends the call when the client is a member, or decides what a call that cannot go yet does.
    void Dispatch(PendingMap::iterator entry)
    {
        Pending & pending = entry->second;
        const LinkState state = GetState();
        if (state == LinkState::Ready)
        {
            // Marked first: the send takes in what has come, and a call that went out may be answered
            // (and gone) before the send returns.
            const bool wentOut = pending.wentOut;
            pending.sent = true;
            pending.wentOut = true;
            const Link::Sent sent = m_link.Send(pending.request.text);
            if (sent == Link::Sent::Queued)
                return;
            pending.sent = false;
            pending.wentOut = wentOut;
            if (sent == Link::Sent::Full)
                return Retry(entry, Clock::now() + fullQueueRetry);
        }
        const bool wait = pending.request.waitForReady;
        switch (state)
        {
        case LinkState::Ready:
        case LinkState::Down:
            if (!wait)
                return Complete(entry, Ending(Outcome::Status::NotConnected, "no connection to the router is up"));
            pending.waitingFor = "a connection to the router";
            return;
        case LinkState::Connecting:
            pending.waitingFor = "the router's answer to the Hello";
            return;
        case LinkState::VersionsRefused:
        case LinkState::NameNotAllowed:
            return Complete(entry, Refusal(state));
        case LinkState::NameInUse:
        case LinkState::TooManyMembers:
            if (!wait)
                return Complete(entry, Refusal(state));
            pending.waitingFor = "a Hello the router takes (" + std::string(LinkStateName(state)) + ")";
            return;
        case LinkState::Unreachable:
        case LinkState::HandshakeFailed:
        case LinkState::KeyRefused:
            if (!wait)
                return Complete(entry, Ending(*ConnectionFailure(state), m_link.FailureReason()));
            pending.waitingFor = "a connection to the router";
            return;
        }
    }

    Outcome Refusal(LinkState state) const
    {
        Outcome outcome;
        const std::string & name = m_link.Name();
        switch (state)
        {
        case LinkState::NameInUse:
            outcome = Ending(Outcome::Status::NameInUse, "another live connection holds the name '" + name + "'",
                             std::string(ErrorCodes::nameInUse));
            break;
        case LinkState::TooManyMembers:
            outcome = Ending(Outcome::Status::TooManyMembers, "the router takes no more members",
                             std::string(ErrorCodes::tooManyMembers));
            break;
        case LinkState::NameNotAllowed:
            outcome = Ending(Outcome::Status::NameNotAllowed,
                             "this client's key may not register the name '" + name + "'",
                             std::string(ErrorCodes::nameNotAllowed));
            break;
        default:
            outcome = Ending(Outcome::Status::VersionsRefused, "the router shares none of this client's versions",
                             std::string(ErrorCodes::routerVersionUnsupported));
            outcome.routerVersions = m_link.RouterVersions();
            break;
        }
        return outcome;
    }

    void Retry(PendingMap::iterator entry, Clock::time_point when)
    {
        Pending & pending = entry->second;
        pending.sent = false;
        if (pending.retryTimer)
            m_retries.erase(*pending.retryTimer);
        pending.retryTimer = m_retries.emplace(when, &entry->first);
        WakeFor(when);
    }

    void Complete(PendingMap::iterator entry, Outcome outcome)
    {
        Pending & pending = entry->second;
        m_deadlines.erase(pending.deadlineTimer);
        if (pending.retryTimer)
            m_retries.erase(*pending.retryTimer);
        Deliver(pending.request, std::move(outcome));
        m_pending.erase(entry);
    }

    // A future is made ready, and a callback run, once the lock is let go (Unlock, RunCallbacks).
    void Deliver(Request & request, Outcome outcome)
    {
        if (request.waiter != nullptr)
            Fill(*request.waiter, std::move(outcome));
        else if (request.promise)
            m_readyFutures.emplace_back(std::move(*request.promise), std::move(outcome));
        else
        {
            m_ended.emplace_back(std::move(request.callback), std::move(outcome));
            // One wake-up for the callbacks of a round: the client's thread runs all that ended since.
            if (m_ended.size() == 1 && std::this_thread::get_id() != m_thread.get_id())
                m_link.Wake();
        }
    }

    // Hands a blocking call its outcome. A leader is in Poll, unless it is the one taking its own
    // answer in; a follower is woken, and the slot is not touched once its lock is released: the
    // follower returns as soon as it sees the outcome.
    void Fill(Waiter & waiter, Outcome outcome)
    {
        if (waiter.polling && waiter.thread != std::this_thread::get_id())
            m_link.Wake();
        const auto follower = std::find(m_followers.begin(), m_followers.end(), &waiter);
        if (follower != m_followers.end())
            m_followers.erase(follower);
        // A follower chosen to lead and not yet polling hands the link on.
        if (m_leader == &waiter && !waiter.polling)
            HandOver();
        const std::lock_guard<std::mutex> slot(waiter.mutex);
        waiter.outcome = std::move(outcome);
        waiter.changed.notify_one();
    }

    // With the link's lock held by lock: sleeps on the slot, without the link's lock, until the
    // outcome comes (true: the lock stays released) or the leader hands over or the deadline passes
    // (false, with the lock held again).
    bool Follow(std::unique_lock<std::mutex> & lock, Waiter & waiter, Clock::time_point deadline)
    {
        m_followers.push_back(&waiter);
        lock.unlock();
        {
            std::unique_lock<std::mutex> slot(waiter.mutex);
            waiter.changed.wait_until(slot, deadline, [&] { return waiter.outcome || waiter.leads; });
            if (waiter.outcome)
                return true;
            waiter.leads = false;
        }
        m_link.Lock(lock);
        const auto follower = std::find(m_followers.begin(), m_followers.end(), &waiter);
        if (follower != m_followers.end())
            m_followers.erase(follower);
        return false;
    }

    // The leader leaves: the longest-waiting follower leads, or the client's thread polls.
    void HandOver()
    {
        if (m_followers.empty())
        {
            m_leader = nullptr;
            if (!m_threadTakesInput && !m_pending.empty())
                m_link.Wake();
            return;
        }
        Waiter & next = *m_followers.front();
        m_followers.erase(m_followers.begin());
        m_leader = &next;
        const std::lock_guard<std::mutex> slot(next.mutex);
        next.leads = true;
        next.changed.notify_one();
    }

    void FireRetries(Clock::time_point now)
    {
        while (!m_retries.empty() && m_retries.begin()->first <= now)
        {
            const auto entry = m_pending.find(*m_retries.begin()->second);
            m_retries.erase(m_retries.begin());
            entry->second.retryTimer.reset();
            Dispatch(entry);
        }
    }

    void ExpireDeadlines(Clock::time_point now)
    {
        while (!m_deadlines.empty() && m_deadlines.begin()->first <= now)
        {
            const auto entry = m_pending.find(*m_deadlines.begin()->second);
            const Pending & pending = entry->second;
            // What kept a call that never went out back is the likelier cause than the deadline.
            const std::optional<Outcome::Status> failure = ConnectionFailure(GetState());
            if (failure && !pending.wentOut)
            {
                Complete(entry,
                         Ending(*failure,
                                m_link.FailureReason() +
                                    "; the call waited for a connection "
                                    "until its deadline"));
                continue;
            }
            std::string reason = "no answer from " + pending.request.target + " before the deadline";
            if (!pending.sent && !pending.waitingFor.empty())
                reason = "still waiting for " + pending.waitingFor + " at the deadline";
            Complete(entry, Ending(Outcome::Status::DeadlinePassed, std::move(reason)));
        }
    }

    void OnStateChanged(LinkState state) override
    {
        {
            // The state is set before this is called: a WaitUntilReady that checked it earlier waits by now.
            const std::lock_guard<std::mutex> waiting(m_stateMutex);
        }
        m_stateChanged.notify_all();
        for (auto entry = m_pending.begin(); entry != m_pending.end();)
        {
            const auto current = entry++;
            Pending & pending = current->second;
            if (pending.retryTimer)
                continue;
            if (state == LinkState::Down && pending.sent)
            {
                // The call or its answer may be lost with the connection.
                if (!pending.request.waitForReady)
                {
                    Complete(current,
                             Ending(Outcome::Status::NotConnected,
                                    "the connection to the router dropped while the call was in flight; "
                                    "it may have run"));
                    continue;
                }
                pending.sent = false;
            }
            if (!pending.sent && state != LinkState::Connecting)
                Dispatch(current);
        }
    }

    void OnTask(ReceivedTask && answer) override
    {
        const auto entry = m_pending.find(answer.id);
        const std::string & sender = answer.sender;
        const std::string & routerName = m_link.GetSettings().routerName;
        if (entry == m_pending.end())
        {
            // The router's note that it did not know a ConnectionCheck or a finished call's sender.
            if (sender == routerName && answer.type == TaskDetails::RouterOnline)
                return;
            if (m_link.Ids().WasIssued(answer.id))
            {
                ++m_late;
                VLOG(1) << Name() << " dropped a late answer: " << LogText(answer.ToString());
            }
            else
                Stray(answer, "an answer that fits no call");
            return;
        }
        Pending & pending = entry->second;
        if (sender == routerName && answer.type == TaskDetails::RouterOnline)
            return Unknown(entry);
        if (sender == routerName && sender != pending.request.target)
            return RouterError(entry, answer);
        if (!AnswersFor(sender, pending.request.target) || answer.type != pending.request.answerType)
            return Stray(answer,
                         "an answer to call " + LogText(answer.id) + " for " + LogText(pending.request.target) +
                             " from another member");
        Outcome outcome;
        outcome.results = ResultsOf(answer);
        if (answer.hasError)
        {
            outcome.status = Outcome::Status::ErrorAnswer;
            outcome.code = std::move(answer.errorText);
            if (!outcome.results.values.empty() && !outcome.results.types.empty() &&
                outcome.results.types.front() == "string")
                outcome.reason = outcome.results.values.front();
        }
        else
            outcome.status = Outcome::Status::Result;
        // An instance of the group took the call and did not run it, so it may go again, to another
        // instance (a plain name's service stopping ends the call, as it always did).
        if (outcome.code == ErrorCodes::serviceStopping && pending.request.waitForReady &&
            sender != pending.request.target)
        {
            pending.waitingFor = pending.request.target + " to take the call (it answered " +
                std::string(ErrorCodes::serviceStopping) + ")";
            return Retry(entry, Clock::now() + m_link.GetSettings().reconnectInterval);
        }
        Complete(entry, std::move(outcome));
    }

    // Whether sender may answer a call for target: target itself, or an instance of the group target.
    static bool AnswersFor(const std::string & sender, const std::string & target)
    {
        return Protocol::MemberName::AnswersFor(sender, target);
    }

    // Any member may send this client tasks: each is counted, a few are logged.
    void Stray(const ReceivedTask & answer, const std::string & what)
    {
        ++m_stray;
        if (!m_strayLog.Allows())
            return;
        const std::uint64_t heldBack = m_strayLog.TakeHeldBack();
        PEER_LOG(WARNING) << Name() << " dropped " << what << ": " << LogText(answer.ToString())
                          << (heldBack > 0 ? "; " + std::to_string(heldBack) + " more held back since the last line"
                                           : std::string());
    }

    // The router did not know this client when the call came; the link says Hello again.
    void Unknown(PendingMap::iterator entry)
    {
        Pending & pending = entry->second;
        if (!pending.request.waitForReady)
            return Complete(entry,
                            Ending(Outcome::Status::NotConnected,
                                   "the router did not know this client (it restarted or dropped it); "
                                   "it says Hello again"));
        // The link has said Hello again; the call goes out again once the router takes it.
        pending.sent = false;
        pending.waitingFor = "the router's answer to the Hello";
    }

    void RouterError(PendingMap::iterator entry, const ReceivedTask & answer)
    {
        Pending & pending = entry->second;
        const std::string & code = answer.errorText;
        // Neither reached the target, so trying again cannot run the call twice.
        if ((code == ErrorCodes::taskNotFound || code == ErrorCodes::socketSendingFailed) &&
            pending.request.waitForReady)
        {
            pending.waitingFor = pending.request.target + " to be a member of the router";
            return Retry(entry, Clock::now() + m_link.GetSettings().reconnectInterval);
        }
        Outcome outcome = Ending(Outcome::Status::ErrorAnswer, "the router answered for " + pending.request.target,
                                 code);
        if (!answer.hasError)
            outcome.reason = "the router sent a " + std::string(TaskDetails::TypeName(answer.type)) +
                " without an error in place of the answer";
        Complete(entry, std::move(outcome));
    }

    // Its mutex guards everything below but the atomics.
    Link m_link;
    // The calls' version text, written once.
    const std::string m_versionText;
    PendingMap m_pending;
    Timers m_deadlines;
    Timers m_retries;
    // When the client's thread wakes next at the latest.
    Clock::time_point m_wakeAt = Clock::time_point::max();
    Waiter * m_leader = nullptr;
    // The blocking calls asleep on their slots, longest-waiting first.
    std::vector<Waiter *> m_followers;
    // Callbacks of ended calls, for the client's thread to run.
    std::vector<std::pair<Callback, Outcome>> m_ended;
    // Futures of ended calls, made ready by the thread that ended them once it lets the lock go.
    std::vector<std::pair<std::promise<Outcome>, Outcome>> m_readyFutures;
    // Whether the client's thread waits for the socket: while no blocking call leads.
    bool m_threadTakesInput = false;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_late{0};
    std::atomic<std::uint64_t> m_stray{0};
    Link::LimitedLog m_strayLog;
    // WaitUntilReady's, with m_stateChanged.
    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    std::thread m_thread;
};

Client::Client(const Settings & settings)
    : m_impl(std::make_unique<Impl>(settings))
{
}

Client::~Client() = default;

const std::string & Client::GetName() const noexcept { return m_impl->Name(); }

LinkState Client::GetState() const noexcept { return m_impl->GetState(); }

bool Client::WaitUntilReady(CallOptions::Clock::time_point deadline) const { return m_impl->WaitUntilReady(deadline); }

Outcome Client::Call(const std::string & target, const std::string & function, const Values & arguments,
                     const CallOptions & options) const
{
    return m_impl->Wait(m_impl->PrepareCall(target, function, arguments), TaskDetails::QueryResult, options);
}

std::future<Outcome> Client::CallAsync(const std::string & target, const std::string & function,
                                       const Values & arguments, const CallOptions & options) const
{
    return m_impl->Submit(m_impl->PrepareCall(target, function, arguments), TaskDetails::QueryResult, options);
}

void Client::CallAsync(const std::string & target, const std::string & function, const Values & arguments,
                       const CallOptions & options, Callback done) const
{
    m_impl->Submit(m_impl->PrepareCall(target, function, arguments), TaskDetails::QueryResult, options,
                   std::move(done));
}

Outcome Client::Members(const CallOptions & options) const
{
    Task request = m_impl->MakeTask(TaskDetails::RequestMembers, m_impl->GetSettings().routerName);
    return m_impl->Wait(Impl::Prepare(request), TaskDetails::RequestMembers, options);
}

Outcome Client::ListFunctions(const std::string & target, const CallOptions & options) const
{
    return Call(target, std::string(listFunctionsName), Values{}, options);
}

Client::Counters Client::GetCounters() const noexcept { return m_impl->GetCounters(); }

} // namespace Kelstra::Tandrel::Peer
