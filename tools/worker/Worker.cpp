/*
 * Runs a service as a loop over one peer: it says Hello, receives tasks, and looks up each call's
 * function by name to run it and answer the sender. Functions run on the thread that called Run,
 * one at a time, so a slow one delays the calls behind it. A function's std::exception becomes an
 * error answer and the loop goes on.
 */
#include "worker/Worker.h"

#include <glog/logging.h>

#include <exception>
#include <utility>

namespace Kelstra::Tandrel::Tools {

Worker::Worker(std::shared_ptr<zmqpp::context> context, Peer::Settings settings)
    : m_peer(std::move(context), std::move(settings))
{
}

void Worker::Add(const std::string & name, Function function)
{
    // A second function under the same name replaces the first.
    m_functions[name] = std::move(function);
}

void Worker::Run()
{
    const std::string & name = m_peer.GetSettings().name;
    // Unanswered while the router is down, the Hello is repeated once a ConnectionCheck meets a router.
    m_peer.SayHello();
    while (!m_stopping)
    {
        // There is no deadline, so an idle worker sits here until a task or a Wake arrives; an
        // empty result leads back to the test of m_stopping.
        const std::optional<Task> task = m_peer.Receive(Peer::Clock::time_point::max());
        if (!task || task->GetType() == TaskDetails::RouterOnline)
            continue;
        // Such a task reports an answer that could not be delivered; it must not reach Serve,
        // which would treat it as a new call.
        if (task->HasError() && task->GetSender() == m_peer.GetSettings().routerName)
        {
            LOG(WARNING) << name << ": the answer to call " << task->GetId()
                         << " was not delivered: " << task->GetErrorText();
            continue;
        }
        if (task->GetTargetFunction().name.empty())
        {
            LOG(WARNING) << name << " ignored a task without a function: " << task->ToString();
            continue;
        }
        Serve(*task);
    }
    LOG(INFO) << name << " stopped";
}

void Worker::Stop()
{
    // Set before the wake-up: in the other order Run could wake, see the flag still unset and wait
    // again.
    m_stopping = true;
    m_peer.Wake();
}

void Worker::Serve(const Task & call)
{
    const Peer::Settings & settings = m_peer.GetSettings();
    LOG(INFO) << settings.name << " received: " << call.ToString();
    const TargetFunctionDesc desc = call.GetTargetFunction();
    Task answer(TaskDetails::QueryResult, settings.name, call.GetSender(), call.GetVersion());
    // The answer carries the call's id so that the caller can match the two.
    answer.SetId(call.GetId());
    // Uses find because operator[] would add an empty function for each unknown name.
    const auto function = m_functions.find(desc.name);
    if (function == m_functions.end())
    {
        answer.SetError(true);
        answer.SetErrorText(Task::s_taskNotFoundError);
        answer.SetFunction(desc.name, {"string"}, {settings.name + " has no function " + desc.name});
    }
    else
    {
        try
        {
            const Results results = function->second(desc);
            answer.SetFunction(desc.name, results.types, results.values);
        }
        catch (const std::exception & error)
        {
            answer.SetError(true);
            answer.SetErrorText(Task::s_invokationFailedError);
            answer.SetFunction(desc.name, {"string"}, {error.what()});
        }
    }
    // Tested only now, because the function must run even when nobody wants its result; a failure
    // is then at least logged.
    if (!call.IsQueryResultNeeded())
    {
        if (answer.HasError())
            LOG(WARNING) << settings.name << ": " << desc.name << " failed (" << answer.GetErrorText()
                         << "), no answer was asked for";
        return;
    }
    LOG(INFO) << settings.name << " answered: " << answer.ToString()
              << (answer.HasError() ? " [" + answer.GetErrorText() + "]" : std::string());
    m_peer.Send(answer);
}

} // namespace Kelstra::Tandrel::Tools
