#include "Peer/Service.h"

#include "Peer/ErrorCodes.h"
#include "Peer/HandlerPool.h"
#include "Peer/Link.h"
#include "Peer/LogText.h"

#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Kelstra::Tandrel::Peer {

namespace {

using Clock = Link::Clock;

// How soon answers that met a full queue are tried again.
constexpr std::chrono::milliseconds fullQueueRetry{1};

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

} // namespace

class Service::Impl final : private Link::Owner
{
public:
    Impl(Settings settings, std::size_t handlerThreads)
        : m_link(settings, settings.name, *this)
        , m_pool(handlerThreads)
    {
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

    void Serve(Clock::time_point until)
    {
        m_started = true;
        while (!m_stopping)
        {
            const bool backlog = SendAnswers();
            const Clock::time_point now = Clock::now();
            if (now >= until)
                break;
            m_link.Poll(backlog ? std::min(until, now + fullQueueRetry) : until);
        }
        SendAnswers();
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

    void OnStateChanged(LinkState) override {}

    void OnTask(Task && task) override
    {
        const std::string sender = task.GetSender();
        if (sender == m_link.GetSettings().routerName)
        {
            if (task.HasError())
                LOG(WARNING) << Name() << ": the answer to call " << LogText(task.GetId()) << " was not delivered: "
                             << LogText(task.GetErrorText());
            return;
        }
        if (task.GetType() != TaskDetails::QueryResult || task.HasError())
        {
            LOG(WARNING) << Name() << " ignored a task that is no call: " << LogText(task.ToString());
            return;
        }
        Call call{task.GetId(), sender, task.GetVersion(), task.IsQueryResultNeeded(), task.GetTargetFunction()};
        if (call.function.name.empty())
        {
            LOG(WARNING) << Name() << " ignored a task without a function: " << LogText(task.ToString());
            return;
        }
        if (call.function.name == listFunctionsName)
            return Finish(call, ListFunctions());
        m_pool.Submit([this, call = std::move(call)] { Finish(call, Invoke(call.function)); });
    }

    Answer ListFunctions() const
    {
        Answer answer;
        for (const auto & [name, function] : m_functions)
            answer.results.Add(function.signature.Describe(name));
        return answer;
    }

    // On a pool thread.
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
            return Answer{std::string(ErrorCodes::invocationFailed), Values::Of("the handler threw a non-standard exception")};
        }
    }

    // On a pool thread, or on the socket's thread for the built-in list.
    void Finish(const Call & call, const Answer & result)
    {
        if (!call.answerWanted)
        {
            if (!result.code.empty())
                LOG(WARNING) << Name() << ": " << LogText(call.function.name) << " failed (" << result.code << ": "
                             << LogText(result.results.values.front()) << "), no answer was asked for";
            return;
        }
        Task answer(TaskDetails::QueryResult, Name(), call.caller, call.version);
        answer.SetId(call.id);
        if (!result.code.empty())
        {
            answer.SetError(true);
            answer.SetErrorText(result.code);
        }
        answer.SetFunction(call.function.name, result.results.types, result.results.values);
        bool wasEmpty = false;
        {
            const std::lock_guard<std::mutex> lock(m_answersMutex);
            wasEmpty = m_answers.empty();
            m_answers.push_back(answer.ToJsonString());
        }
        if (wasEmpty)
            m_link.Wake();
    }

    // Whether answers are left that met a full queue.
    bool SendAnswers()
    {
        std::vector<std::string> answers;
        {
            const std::lock_guard<std::mutex> lock(m_answersMutex);
            answers.swap(m_answers);
        }
        for (std::size_t i = 0; i < answers.size(); ++i)
        {
            switch (m_link.Send(answers[i]))
            {
            case Link::Sent::Queued:
                break;
            case Link::Sent::NoConnection:
                LOG(WARNING) << Name() << " dropped an answer: no connection to the router is up";
                break;
            case Link::Sent::Full:
            {
                const std::lock_guard<std::mutex> lock(m_answersMutex);
                m_answers.insert(m_answers.begin(), std::make_move_iterator(answers.begin() + i),
                                 std::make_move_iterator(answers.end()));
                return true;
            }
            }
        }
        return false;
    }

    Link m_link;
    std::map<std::string, Function> m_functions;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopping{false};
    std::mutex m_answersMutex;
    std::vector<std::string> m_answers;
    // Last: its threads use everything above until they are joined.
    HandlerPool m_pool;
};

Service::Service(Settings settings, std::size_t handlerThreads)
    : m_impl(std::make_unique<Impl>(std::move(settings), handlerThreads))
{
}

Service::~Service() = default;

const std::string & Service::GetName() const noexcept
{
    return m_impl->Name();
}

LinkState Service::GetState() const noexcept
{
    return m_impl->GetState();
}

void Service::AddRaw(const std::string & name, Signature signature, RawHandler handler)
{
    m_impl->AddRaw(name, std::move(signature), std::move(handler));
}

void Service::Run()
{
    m_impl->Serve(Clock::time_point::max());
}

void Service::Poll(std::chrono::milliseconds timeout)
{
    m_impl->Serve(Clock::now() + timeout);
}

void Service::Stop()
{
    m_impl->Stop();
}

} // namespace Kelstra::Tandrel::Peer
