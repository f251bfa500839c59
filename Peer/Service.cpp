#include "Peer/Service.h"

#include "Peer/CallOptions.h"
#include "Peer/ErrorAnswer.h"
#include "Peer/ErrorCodes.h"
#include "Peer/LogText.h"
#include "Peer/Signature.h"
#include "Peer/StopSignals.h"
#include "Peer/detail/AnswerCache.h"
#include "Peer/detail/Link.h"
#include "Peer/detail/Log.h"
#include "Protocol/MemberName.h"
#include "Protocol/detail/TaskText.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace Kelstra::Tandrel::Peer {

namespace {

using Clock = Link::Clock;

// How soon answers that met a full queue are tried again.
constexpr std::chrono::milliseconds fullQueueRetry{1};
// How long a call may run while every handler thread is busy before the thread in Run polls in their
// place: short calls, the usual ones, then wake no other thread. At most the reconnect interval.
constexpr std::chrono::milliseconds standInDelay{10};

struct Call
{
    CallContext context;
    ApiVersion version{0, 0, 0, 0, std::string()};
    bool answerWanted = false;
    TargetFunctionDesc function;
    // Its entry among the calls taken, which its answer fills.
    AnswerCache::Handle taken = nullptr;
};

struct RunningCall
{
    Call call;
    // Answered already: by the drain, when the handler ran past the drain time. Set under the lock,
    // and read without it once the handler returns, so that such a handler's thread, which may return
    // while the program exits, builds no answer.
    std::atomic<bool> answered{false};
};

struct Answer
{
    std::string code;
    Values results;
};

// Whether the calls this thread takes in while it polls are its own to run: a handler thread's are.
// Calls taken in by another thread wake a handler thread for them.
thread_local bool t_runsCalls = false;

AnswerCache::Limits CacheLimits(const Settings & settings)
{
    if (settings.answerKeepTime.count() < 1 || settings.answerKeepTime.count() > 86400000)
        throw std::invalid_argument("Settings::answerKeepTime is " + std::to_string(settings.answerKeepTime.count()) +
                                    " ms, expected 1 to 86400000");
    if (settings.answerCacheEntries < 1)
        throw std::invalid_argument("Settings::answerCacheEntries is 0, expected at least 1");
    if (settings.answerCacheBytes < settings.maxTaskSize)
        throw std::invalid_argument("Settings::answerCacheBytes is " + std::to_string(settings.answerCacheBytes) +
                                    " bytes, expected at least Settings::maxTaskSize (" +
                                    std::to_string(settings.maxTaskSize) + "), so that an answer of any size is kept");
    return AnswerCache::Limits{settings.answerCacheEntries, settings.answerCacheBytes, settings.answerKeepTime};
}

Clock::duration DrainTime(const Settings & settings)
{
    if (settings.drainTime.count() < 0 || settings.drainTime.count() > 3600000)
        throw std::invalid_argument("Settings::drainTime is " + std::to_string(settings.drainTime.count()) +
                                    " ms, expected 0 to 3600000");
    return settings.drainTime;
}

} // namespace

class Service::Impl final : private Link::Owner
{
public:
    Impl(const Settings & settings, std::size_t handlerThreads)
        : m_link(settings, settings.name, *this)
        , m_limit(handlerThreads)
        , m_standInDelay(std::min<Clock::duration>(standInDelay, m_link.GetSettings().reconnectInterval))
        , m_drainTime(DrainTime(settings))
        , m_taken(CacheLimits(settings))
    {
        if (handlerThreads == 0)
            throw std::invalid_argument("a service needs at least one handler thread");
    }

    // The handler threads keep the service's state alive: one whose handler ran past the drain time
    // when the Service was destroyed goes on with it until the handler returns.
    void Start(const std::shared_ptr<Impl> & self)
    {
        m_exited.assign(m_limit, false);
        m_running.reserve(m_limit);
        try
        {
            for (std::size_t i = 0; i < m_limit; ++i)
                m_threads.emplace_back([self, i] { self->Work(i); });
        }
        catch (...)
        {
            // The threads that did start would otherwise keep the state, and wait, for ever.
            Close();
            throw;
        }
    }

    // Stops and drains as Stop does, then ends the handler threads; one still in a handler is left
    // to finish on its own.
    void Close()
    {
        std::unique_lock<std::mutex> lock = m_link.Locked();
        m_stopping = true;
        Drain(lock);
        m_closing = true;
        m_changed.notify_all();
        m_link.Wake();
        m_stateChanged.wait(lock, [this] {
            return static_cast<std::size_t>(std::count(m_exited.begin(), m_exited.end(), true)) + m_running.size() >=
                m_threads.size();
        });
        const std::vector<bool> exited = m_exited;
        lock.unlock();
        for (std::size_t i = 0; i < m_threads.size(); ++i)
        {
            if (exited[i])
                m_threads[i].join();
            else
                m_threads[i].detach();
        }
    }

    const std::string & Name() const noexcept { return m_link.Name(); }
    LinkState GetState() const noexcept { return m_link.GetState(); }

    Counters GetCounters()
    {
        std::unique_lock<std::mutex> lock = m_link.Locked();
        return Counters{m_repeatedCalls, m_resentAnswers, m_taken.Evictions(), m_refusedCalls, m_overdueCalls};
    }

    void AddRaw(const std::string & name, Signature signature, CallHandler handler)
    {
        if (m_started)
            throw std::logic_error("Service::AddRaw(" + name + "): handlers are added before the service runs");
        if (name.empty() || name == listFunctionsName)
            throw std::invalid_argument("Service::AddRaw: '" + name + "' cannot name a handler");
        if (!handler)
            throw std::invalid_argument("Service::AddRaw(" + name + "): the handler is empty");
        m_functions[name] = Function{std::move(signature), std::move(handler)};
    }

    // Run (no until) leaves the polling to the handler threads, each of which runs the calls it takes
    // in itself, and stands in for them while all of them run calls; Poll polls itself and hands the
    // calls over, so that it returns in time. Either drains once Stop was called.
    void Serve(std::optional<Clock::time_point> pollUntil)
    {
        m_started = true;
        t_runsCalls = false;
        std::unique_lock<std::mutex> lock = m_link.Locked();
        if (!pollUntil)
            Watch(lock);
        else
        {
            while (!m_stopping && Clock::now() < *pollUntil)
                PollOnce(lock, *pollUntil);
        }
        if (m_stopping)
            Drain(lock);
    }

    void Stop()
    {
        {
            std::unique_lock<std::mutex> lock = m_link.Locked();
            m_stopping = true;
        }
        m_stateChanged.notify_all();
        m_changed.notify_all();
        m_link.Wake();
    }

private:
    struct Function
    {
        Signature signature;
        CallHandler handler;
    };

    // The rest runs with the link's mutex held, but where it says otherwise.

    bool CanStartCall() const { return !m_stopping && !m_calls.empty() && m_running.size() < m_limit; }

    // The thread in Run: while a handler thread polls, it waits; once every handler thread runs a
    // call and the latest has run for m_standInDelay, it polls in their place (check-ins go on, calls
    // are taken in for the next free thread) until a handler thread is free again. It watches, asleep
    // until the stand-in time of the latest call, while calls keep starting, so that a stream of short
    // calls wakes it once per stand-in delay, not once per call.
    void Watch(std::unique_lock<std::mutex> & lock)
    {
        m_handlersPoll = true;
        m_changed.notify_one();
        bool standingIn = false;
        while (!m_stopping)
        {
            const Clock::time_point now = Clock::now();
            if (m_pollers == 0 && (standingIn || (m_standInAt && now >= *m_standInAt)))
            {
                standingIn = m_standingIn = true;
                PollOnce(lock, Clock::time_point::max());
                if (m_running.size() < m_limit)
                {
                    standingIn = m_standingIn = false;
                    m_changed.notify_one();
                }
            }
            else if (m_pollers == 0 && m_standInAt)
                WatchUntil(lock, *m_standInAt);
            else if (now < m_lastStart + m_standInDelay)
                WatchUntil(lock, m_lastStart + m_standInDelay);
            else
            {
                m_watching = false;
                m_stateChanged.wait(lock);
            }
        }
        m_watching = m_standingIn = m_handlersPoll = false;
        m_standInAt.reset();
    }

    void WatchUntil(std::unique_lock<std::mutex> & lock, Clock::time_point when)
    {
        m_watching = true;
        m_stateChanged.wait_until(lock, when);
    }

    // A handler thread: runs the calls it takes in or is woken for; under Run, polls while no other
    // thread does.
    void Work(std::size_t index)
    {
        t_runsCalls = true;
        std::unique_lock<std::mutex> lock = m_link.Locked();
        while (!m_closing)
        {
            if (CanStartCall())
                RunCall(lock);
            else if (m_handlersPoll && !m_stopping && m_pollers == 0)
                PollOnce(lock, Clock::time_point::max());
            else
            {
                // The thread in Run stands in for the busy handler threads: this one is free to poll.
                if (m_standingIn)
                    m_link.Wake();
                m_changed.wait(lock);
            }
        }
        m_exited[index] = true;
        m_stateChanged.notify_all();
    }

    // Takes the oldest call and runs it on this thread (without the lock). When no other thread
    // polls, a free handler thread polls in its place at once, or, with every one busy, the thread in
    // Run once the call has run for m_standInDelay.
    void RunCall(std::unique_lock<std::mutex> & lock)
    {
        RunningCall running{std::move(m_calls.front())};
        m_calls.pop_front();
        m_running.push_back(&running);
        m_lastStart = Clock::now();
        if (m_pollers == 0 && m_handlersPoll)
        {
            if (m_running.size() < m_limit)
                m_changed.notify_one();
            else
            {
                m_standInAt = m_lastStart + m_standInDelay;
                if (!m_watching)
                    m_stateChanged.notify_one();
            }
        }
        lock.unlock();
        const Answer answer = Invoke(running.call);
        std::optional<std::string> text;
        if (!running.answered)
            text = AnswerText(running.call, answer);
        m_link.Lock(lock);
        if (!running.answered)
            Finish(running.call, std::move(text));
        m_running.erase(std::find(m_running.begin(), m_running.end(), &running));
        // A drain waits for the last one.
        if (m_stopping)
            m_link.Wake();
    }

    void PollOnce(std::unique_lock<std::mutex> & lock, Clock::time_point until)
    {
        const bool backlog = SendAnswers();
        m_standInAt.reset();
        ++m_pollers;
        // With one handler thread, a thread that runs calls stops taking input in once it has one to run
        // (one call runs at a time): the rest waits on the socket for the next poll, after the call or by
        // a thread standing in. With more, it takes everything in, so that the others start theirs at once.
        const std::function<bool()> noCallToRun = [this] { return !CanStartCall(); };
        m_link.Poll(lock, backlog ? std::min(until, Clock::now() + fullQueueRetry) : until,
                    t_runsCalls && m_limit == 1 ? noCallToRun : std::function<bool()>());
        --m_pollers;
    }

    // Once Stop was called: the calls taken and not started are answered service_stopping at once,
    // and so is every call that comes while the running ones finish, for at most the drain time;
    // a handler still running then has its call answered invocation_failed, and its result dropped.
    void Drain(std::unique_lock<std::mutex> & lock)
    {
        const Clock::time_point deadline = Clock::now() + m_drainTime;
        RefuseWaitingCalls();
        const auto unanswered = [this] {
            return std::any_of(m_running.begin(), m_running.end(),
                               [](const RunningCall * running) { return !running->answered; });
        };
        // An instance of a group asks the router to give it no more of the group's calls, and drains
        // until the router has said so: every call forwarded before then has come, and is answered,
        // so that none is lost with the connection (the router would answer it target_lost).
        if (!m_leaveId && !Protocol::MemberName::IsPlain(Name()) && m_link.GetState() == LinkState::Ready)
        {
            Task leave = m_link.MakeTask(TaskDetails::QueryResult, m_link.GetSettings().routerName);
            leave.SetFunction(std::string(leaveFunctionName), {}, {});
            leave.SetQueryResultNeeded(true);
            m_leaveId = leave.GetId();
            Send(leave.ToJsonString());
        }
        while ((unanswered() || (m_leaveId && !m_left)) && Clock::now() < deadline)
            PollOnce(lock, deadline);
        for (RunningCall * running : m_running)
        {
            if (running->answered)
                continue;
            running->answered = true;
            ++m_overdueCalls;
            const std::string & function = running->call.function.name;
            PEER_LOG(WARNING) << Name() << ": " << LogText(function) << " ran past the drain time of "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(m_drainTime).count()
                              << " ms; its caller is told so";
            Finish(running->call,
                   AnswerText(running->call,
                              Answer{std::string(ErrorCodes::invocationFailed),
                                     Values::Of(Name() + " stopped while " + function +
                                                " ran (past the drain time); it may have had its effect")}));
        }
        SendAnswers();
    }

    void RefuseWaitingCalls()
    {
        while (!m_calls.empty())
        {
            Refuse(m_calls.front());
            m_calls.pop_front();
        }
    }

    void Refuse(Call & call)
    {
        ++m_refusedCalls;
        Finish(call,
               AnswerText(call,
                          Answer{std::string(ErrorCodes::serviceStopping),
                                 Values::Of(Name() + " is stopping; the call did not run")}));
    }

    void OnStateChanged(LinkState) override {}

    void OnTask(ReceivedTask && task) override
    {
        if (task.sender == m_link.GetSettings().routerName)
        {
            if (m_leaveId && task.id == *m_leaveId)
            {
                m_left = true;
                return;
            }
            if (task.hasError)
                PEER_LOG(WARNING) << Name() << ": the answer to call " << LogText(task.id)
                                  << " was not delivered: " << LogText(task.errorText);
            return;
        }
        if (task.type != TaskDetails::QueryResult || task.hasError)
        {
            PEER_LOG(WARNING) << Name() << " ignored a task that is no call: " << LogText(task.ToString());
            return;
        }
        Call call{CallContext{std::move(task.sender), std::move(task.id)}, task.version, task.queryResultNeeded,
                  std::move(task.function)};
        if (call.function.name.empty())
        {
            PEER_LOG(WARNING) << Name() << " ignored a task without a function: " << LogText(task.ToString());
            return;
        }
        if (call.function.name == listFunctionsName)
        {
            if (std::optional<std::string> text = AnswerText(call, ListFunctions()))
                Send(*text);
            return;
        }
        const AnswerCache::Lookup taken = m_taken.Take(call.context.caller, call.context.id, Clock::now());
        if (taken.seen != AnswerCache::Seen::New)
        {
            // Sent again (after a lost connection): it runs, or ran, once.
            ++m_repeatedCalls;
            const std::string & answer = taken.call->answer;
            if (taken.seen == AnswerCache::Seen::Answered && !answer.empty())
            {
                ++m_resentAnswers;
                Send(answer);
            }
            return;
        }
        call.taken = taken.call;
        if (m_stopping)
            return Refuse(call);
        m_calls.push_back(std::move(call));
        // The handler thread taking this in runs the first call itself once its poll returns; another
        // one is woken for the others only if it may run one beside it. Calls taken in by another
        // thread wake a handler thread.
        if (!t_runsCalls || (m_calls.size() > 1 && m_limit > 1))
            m_changed.notify_one();
    }

    Answer ListFunctions() const
    {
        Answer answer;
        for (const auto & [name, function] : m_functions)
            answer.results.Add(function.signature.Describe(name));
        return answer;
    }

    // Without the lock.
    Answer Invoke(const Call & call) const
    {
        const auto function = m_functions.find(call.function.name);
        if (function == m_functions.end())
            return Answer{std::string(ErrorCodes::taskNotFound),
                          Values::Of(Name() + " has no function " + call.function.name)};
        try
        {
            return Answer{std::string(), function->second.handler(call.context, call.function)};
        }
        catch (const ArgumentError & error)
        {
            return Answer{std::string(ErrorCodes::invalidArguments), Values::Of(std::string(error.what()))};
        }
        catch (const ErrorAnswer & error)
        {
            return Answer{error.Code(), Values::Of(error.Reason())};
        }
        catch (const std::exception & error)
        {
            return Answer{std::string(ErrorCodes::invocationFailed), Values::Of(std::string(error.what()))};
        }
        catch (...)
        {
            return Answer{std::string(ErrorCodes::invocationFailed),
                          Values::Of("the handler threw a non-standard exception")};
        }
    }

    // Without the lock: the answer's text, or nothing for a call that asked for none.
    std::optional<std::string> AnswerText(const Call & call, const Answer & result) const
    {
        if (!call.answerWanted)
        {
            if (!result.code.empty())
                PEER_LOG(WARNING) << Name() << ": " << LogText(call.function.name) << " failed (" << result.code << ": "
                                  << LogText(result.results.values.front()) << "), no answer was asked for";
            return std::nullopt;
        }
        const Protocol::TaskText::Call answered{call.function.name, result.results.types, result.results.values};
        const std::string version = ApiVersion::ToString(call.version);
        Protocol::TaskText text{TaskDetails::QueryResult, Name(), call.context.caller, call.context.id, version};
        text.errorCode = result.code;
        text.call = &answered;
        return text.Write();
    }

    // Keeps the call's answer for a resend, then sends it if the call asked for one. Kept first: what
    // the send takes in may be this very call once more, which is then answered from what is kept.
    void Finish(Call & call, std::optional<std::string> text)
    {
        const bool wanted = text.has_value();
        AnswerCache::Entry & kept = m_taken.Answered(call.taken, wanted ? std::move(*text) : std::string(),
                                                     Clock::now());
        if (!wanted)
            return;
        kept.sending = true;
        Send(kept.answer);
        kept.sending = false;
    }

    void Send(const std::string & text)
    {
        if (!m_unsent.empty())
            return m_unsent.push_back(text);
        switch (m_link.Send(text))
        {
        case Link::Sent::Queued:
            break;
        case Link::Sent::NoConnection:
            PEER_LOG(WARNING) << Name() << " dropped an answer: no connection to the router is up";
            break;
        case Link::Sent::Full:
            // Sent again before the next poll, which comes soon.
            m_unsent.push_back(text);
            m_link.Wake();
            break;
        }
    }

    // Whether answers are left that met a full queue.
    bool SendAnswers()
    {
        while (!m_unsent.empty())
        {
            const Link::Sent sent = m_link.Send(m_unsent.front());
            if (sent == Link::Sent::Full)
                return true;
            if (sent == Link::Sent::NoConnection)
                PEER_LOG(WARNING) << Name() << " dropped an answer: no connection to the router is up";
            m_unsent.pop_front();
        }
        return false;
    }

    // Its mutex guards everything below but the atomics and what Add fills before the service runs.
    Link m_link;
    const std::size_t m_limit;
    const Clock::duration m_standInDelay;
    const Clock::duration m_drainTime;
    std::map<std::string, Function> m_functions;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopping{false};
    bool m_closing = false;
    // While a thread is in Run: the handler threads poll when no other thread does.
    bool m_handlersPoll = false;
    // Threads waiting in the link's Poll.
    std::size_t m_pollers = 0;
    // While every handler thread runs a call and no thread polls: when the thread in Run is to poll in
    // their place.
    std::optional<Clock::time_point> m_standInAt;
    // When the latest call started.
    Clock::time_point m_lastStart;
    // Whether the thread in Run watches for m_standInAt, and whether it polls in its place.
    bool m_watching = false;
    bool m_standingIn = false;
    AnswerCache m_taken;
    std::deque<Call> m_calls;
    // The calls that run, on their handler threads' stacks.
    std::vector<RunningCall *> m_running;
    std::deque<std::string> m_unsent;
    std::uint64_t m_repeatedCalls = 0;
    std::uint64_t m_resentAnswers = 0;
    std::uint64_t m_refusedCalls = 0;
    std::uint64_t m_overdueCalls = 0;
    // The id of the call that asked the router to send this instance no more of its group's calls,
    // and whether the router answered it.
    std::optional<std::string> m_leaveId;
    bool m_left = false;
    // The handler threads wait on m_changed; the thread in Run, Close and the drain on m_stateChanged.
    std::condition_variable m_changed;
    std::condition_variable m_stateChanged;
    std::vector<bool> m_exited;
    // Last: they use everything above until they are joined.
    std::vector<std::thread> m_threads;
};

Service::Service(const Settings & settings, std::size_t handlerThreads)
    : m_impl(std::make_shared<Impl>(settings, handlerThreads))
{
    m_impl->Start(m_impl);
}

Service::~Service() { m_impl->Close(); }

const std::string & Service::GetName() const noexcept { return m_impl->Name(); }

LinkState Service::GetState() const noexcept { return m_impl->GetState(); }

Service::Counters Service::GetCounters() const { return m_impl->GetCounters(); }

void Service::AddRaw(const std::string & name, Signature signature, RawHandler handler)
{
    if (!handler)
        throw std::invalid_argument("Service::AddRaw(" + name + "): the handler is empty");
    m_impl->AddRaw(
        name, std::move(signature),
        [handler = std::move(handler)](const CallContext &, const TargetFunctionDesc & call) { return handler(call); });
}

void Service::AddRaw(const std::string & name, Signature signature, CallHandler handler)
{
    m_impl->AddRaw(name, std::move(signature), std::move(handler));
}

void Service::Run() { m_impl->Serve(std::nullopt); }

void Service::RunUntilSignalled()
{
    const StopSignals signals([this] { Stop(); });
    Run();
}

// The deadline of a call of that timeout: one of any length, without overflow.
void Service::Poll(std::chrono::milliseconds timeout) { m_impl->Serve(CallOptions(timeout).deadline); }

void Service::Stop() { m_impl->Stop(); }

} // namespace Kelstra::Tandrel::Peer
