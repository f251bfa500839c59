/*
 * Turns the peer's separate send and receive into calls that wait for their answer. Call and
 * Members only build a task and pass it to Request, which sends it and reads until an answer with
 * the same id arrives or the deadline passes.
 */
#include "caller/Caller.h"

#include <glog/logging.h>

#include <utility>

namespace Kelstra::Tandrel::Tools {

Caller::Caller(std::shared_ptr<zmqpp::context> context, Peer::Settings settings)
    : m_peer(std::move(context), std::move(settings))
{
}

bool Caller::Connect(Clock::time_point deadline)
{
    return m_peer.Connect(deadline);
}

std::optional<Task> Caller::Request(const Task & task, Clock::time_point deadline)
{
    const std::string & routerName = m_peer.GetSettings().routerName;
    m_peer.Send(task);
    // The one deadline covers the whole loop, so neither a dropped answer nor a repeated send
    // extends it.
    while (std::optional<Task> received = m_peer.Receive(deadline))
    {
        if (received->GetId() != task.GetId())
        {
            LOG(INFO) << m_peer.GetSettings().name << " dropped an answer to an earlier request: "
                      << received->ToString();
            continue;
        }
        // The peer has already said Hello again; the router takes the Hello before this.
        if (received->GetType() == TaskDetails::RouterOnline && received->GetSender() == routerName)
        {
            // The same task goes out again with its id unchanged, so the check above also fits the
            // answer to the repeat.
            m_peer.Send(task);
            continue;
        }
        return received;
    }
    return std::nullopt;
}

std::optional<Task> Caller::Call(const std::string & target, const std::string & function,
                                 const std::vector<std::string> & types, const std::vector<std::string> & values,
                                 Clock::time_point deadline)
{
    Task call = m_peer.MakeTask(TaskDetails::QueryResult, target);
    call.SetFunction(function, types, values);
    // Set before the task is handed over, since Request sends it as it stands.
    call.SetQueryResultNeeded(true);
    return Request(call, deadline);
}

std::optional<std::vector<std::string>> Caller::Members(Clock::time_point deadline)
{
    const std::optional<Task> answer =
        Request(m_peer.MakeTask(TaskDetails::RequestMembers, m_peer.GetSettings().routerName), deadline);
    if (!answer)
        return std::nullopt;
    return answer->GetMembersList();
}

} // namespace Kelstra::Tandrel::Tools
