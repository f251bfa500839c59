#include "Peer/Service.h"

#include "Peer/ErrorCodes.h"
#include "Peer/Link.h"
#include "Peer/Log.h"
#include "Peer/LogText.h"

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
// How long a call may run on the thread in Run, with one handler thread, before a handler thread polls
// in its place: short calls, the usual ones, then wake no other thread. At most the reconnect interval.
constexpr std::chrono::milliseconds standInDelay{10};

struct Call
{
    std::string id;
    std::string caller;
    ApiVersion version{0, 0, 0, 0, std::string()};
    bool answerWanted = false;
    TargetFunctionDesc function;
};

struct Answer
{
    std::string code;
    Values results;
};

// Whether the calls this thread takes in while it polls are its own to run: those of a handler thread,
// and those of the thread in Run. Calls taken in by another thread wake a handler thread for them.
thread_local bool t_runsCalls = false;

} // namespace

class Service::Impl final : private Link::Owner
{
public:
    Impl(const Settings & settings, std::size_t handlerThreads)
        : m_link(settings, settings.name, *this)
        , m_limit(handlerThreads)
        , m_standInDelay(handlerThreads > 1
                             ? Clock::duration::zero()
                             : Clock::duration(std::min(standInDelay, m_link.GetSettings().reconnectInterval)))
    {
        if (handlerThreads == 0)
            throw std::invalid_argument("a service needs at least one handler thread");
        for (std::size_t i = 0; i < handlerThreads; ++i)
            m_threads.emplace_back([this] { Work(); });
    }

    ~Impl()
    {
        {
            const std::lock_guard<std::mutex> lock(m_link.Mutex());
            m_closing = true;
            m_stopping = true;
            m_calls.clear();
        }
        m_changed.notify_all();
        m_link.Wake();
        for (std::thread & thread : m_threads)
            thread.join();
    }

    const std::string & Name() const noexcept { return m_link.Name(); }
    LinkState GetState() const noexcept { return m_link.GetState(); }

    void AddRaw(const std::string & name, Signature signature, RawHandler handler)
    {
        if (m_started)
            throw std::logic_error("Service::AddRaw(" + name + "): handlers are added before the service runs");
        if (name.empty() || name == listFunctionsName)
            throw std::invalid_argument("Service::AddRaw: '" + name + "' cannot name a handler");
        if (!handler)
            throw std::invalid_argument("Service::AddRaw(" + name + "): the handler is empty");
        m_functions[name] = Function{std::move(signature), std::move(handler)};
    }

    // Run (until = max) runs calls on this thread too, while a handler thread polls in its place; Poll
    // leaves them to the handler threads, so that it returns in time.
    void Serve(Clock::time_point until)
    {
        m_started = true;
        const bool runsCalls = until == Clock::time_point::max();
        t_runsCalls = runsCalls;
        std::unique_lock<std::mutex> lock(m_link.Mutex());
        m_serving = true;
        while (!m_stopping)
        {
            if (runsCalls && CanStartCall())
            {
                RunCall(lock);
                continue;
            }
            const Clock::time_point now = Clock::now();
            if (now >= until)
                break;
            PollOnce(lock, until);
        }
        SendAnswers();
        m_serving = false;
        t_runsCalls = false;
        // Calls taken in and not run here are the handler threads' now.
        if (!m_calls.empty())
            m_changed.notify_one();
    }

    void Stop()
    {
        m_stopping = true;
        m_link.Wake();
    }

private:
    struct Function
    {
        Signature signature;
        RawHandler handler;
    };

    // The rest runs with the link's mutex held, but where it says otherwise.

    bool CanStartCall() const { return !m_calls.empty() && m_running < m_limit; }

    // Takes the oldest call and runs it on this thread (without the lock). When no other thread polls,
    // a handler thread polls in its place once the call has run for m_standInDelay: with one handler
    // thread, a call that ends sooner wakes no other thread (the one watching, if any, sleeps until its
    // own time); with more, another call may start at once.
    void RunCall(std::unique_lock<std::mutex> & lock)
    {
        Call call = std::move(m_calls.front());
        m_calls.pop_front();
        ++m_running;
        m_lastStart = Clock::now();
        if (m_serving && m_pollers == 0)
        {
            m_standInAt = m_lastStart + m_standInDelay;
            if (!m_watching)
                m_changed.notify_one();
        }
        lock.unlock();
        const Answer answer = Invoke(call.function);
        std::optional<std::string> text = AnswerText(call, answer);
        lock.lock();
        --m_running;
        if (text)
            Send(std::move(*text));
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

    // A handler thread: runs the calls it is woken for, and while the service is served and calls run
    // on the thread in Run, watches (Watch). The call it was woken for may be over when it gets the
    // lock: it watches all the same, for the calls that follow.
    void Work()
    {
        t_runsCalls = true;
        std::unique_lock<std::mutex> lock(m_link.Mutex());
        while (!m_closing)
        {
            if (CanStartCall())
                RunCall(lock);
            else if (!m_watching && m_serving && !m_stopping &&
                     (m_standInAt || Clock::now() < m_lastStart + m_standInDelay))
                Watch(lock);
            else
                m_changed.wait(lock);
        }
    }

    // Stands in, from its m_standInAt on, for the call that runs while no thread polls: polls until
    // another thread does. It keeps watching while calls keep starting, asleep until the stand-in time
    // of the latest, so that a stream of short calls wakes it once per stand-in delay, not once per
    // call; a whole delay without a new call ends the watch, and the next call wakes it again.
    void Watch(std::unique_lock<std::mutex> & lock)
    {
        m_watching = true;
        bool standingIn = false;
        while (m_serving && !m_stopping && !CanStartCall())
        {
            const Clock::time_point now = Clock::now();
            if (m_pollers == 0 && (standingIn || (m_standInAt && now >= *m_standInAt)))
            {
                standingIn = true;
                PollOnce(lock, Clock::time_point::max());
            }
            else if (m_pollers == 0 && m_standInAt)
                m_changed.wait_until(lock, *m_standInAt);
            else if (now < m_lastStart + m_standInDelay)
            {
                standingIn = false;
                m_changed.wait_until(lock, m_lastStart + m_standInDelay);
            }
            else
                break;
        }
        // Whatever ended the watch, no stand-in is due any more: left set (say, by a Stop while the call
        // ran), Work would come straight back here and spin with the lock held.
        m_standInAt.reset();
        m_watching = false;
    }

    void OnStateChanged(LinkState) override {}

    void OnTask(ReceivedTask && task) override
    {
        if (task.sender == m_link.GetSettings().routerName)
        {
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
        Call call{std::move(task.id), std::move(task.sender), task.version, task.queryResultNeeded,
                  std::move(task.function)};
        if (call.function.name.empty())
        {
            PEER_LOG(WARNING) << Name() << " ignored a task without a function: " << LogText(task.ToString());
            return;
        }
        if (call.function.name == listFunctionsName)
        {
            if (std::optional<std::string> text = AnswerText(call, ListFunctions()))
                Send(std::move(*text));
            return;
        }
        m_calls.push_back(std::move(call));
        // The thread taking this in runs the first call itself once its poll returns; a handler thread
        // is woken for the others only if it may run one beside it. With one handler thread one call
        // runs at a time, and whichever thread is next free runs the rest (the thread in Run before it
        // polls again; when Run returns, it hands them over).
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
    Answer Invoke(const TargetFunctionDesc & call) const
    {
        const auto function = m_functions.find(call.name);
        if (function == m_functions.end())
            return Answer{std::string(ErrorCodes::taskNotFound), Values::Of(Name() + " has no function " + call.name)};
        try
        {
            return Answer{std::string(), function->second.handler(call)};
        }
        catch (const ArgumentError & error)
        {
            return Answer{std::string(ErrorCodes::invalidArguments), Values::Of(std::string(error.what()))};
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
        Task answer(TaskDetails::QueryResult, Name(), call.caller, call.version);
        answer.SetId(call.id);
        if (!result.code.empty())
        {
            answer.SetError(true);
            answer.SetErrorText(result.code);
        }
        answer.SetFunction(call.function.name, result.results.types, result.results.values);
        return answer.ToJsonString();
    }

    void Send(std::string text)
    {
        if (!m_unsent.empty())
            return m_unsent.push_back(std::move(text));
        switch (m_link.Send(text))
        {
        case Link::Sent::Queued:
            break;
        case Link::Sent::NoConnection:
            PEER_LOG(WARNING) << Name() << " dropped an answer: no connection to the router is up";
            break;
        case Link::Sent::Full:
            // Sent again before the next poll, which comes soon.
            m_unsent.push_back(std::move(text));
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
    std::map<std::string, Function> m_functions;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopping{false};
    bool m_closing = false;
    // Whether a thread is in Run or Poll.
    bool m_serving = false;
    // Threads waiting in the link's Poll, calls running.
    std::size_t m_pollers = 0;
    std::size_t m_running = 0;
    const Clock::duration m_standInDelay;
    // While a call runs and no thread polls: when a handler thread is to poll in its place.
    std::optional<Clock::time_point> m_standInAt;
    // When the latest call started.
    Clock::time_point m_lastStart;
    // Whether a handler thread watches for m_standInAt.
    bool m_watching = false;
    std::deque<Call> m_calls;
    std::deque<std::string> m_unsent;
    std::condition_variable m_changed;
    // Last: they use everything above until they are joined.
    std::vector<std::thread> m_threads;
};

Service::Service(const Settings & settings, std::size_t handlerThreads)
    : m_impl(std::make_unique<Impl>(settings, handlerThreads))
{
}

Service::~Service() = default;

const std::string & Service::GetName() const noexcept { return m_impl->Name(); }

LinkState Service::GetState() const noexcept { return m_impl->GetState(); }

void Service::AddRaw(const std::string & name, Signature signature, RawHandler handler)
{
    m_impl->AddRaw(name, std::move(signature), std::move(handler));
}

void Service::Run() { m_impl->Serve(Clock::time_point::max()); }

void Service::Poll(std::chrono::milliseconds timeout) { m_impl->Serve(Clock::now() + timeout); }

void Service::Stop() { m_impl->Stop(); }

} // namespace Kelstra::Tandrel::Peer
