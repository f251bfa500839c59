/*
 * Turns a CallData into a Task, its JSON text and back, then copies what a receiver reads into a
 * ReadBack; RoundTrip chains Build, ToJsonString, the text constructor and Read.
 */
#include "TandrelTask.h"

#include <string>

namespace Kelstra::Tandrel::Bench::TandrelTask {

Task Build(const CallData & data)
{
    Task task(data.type, data.sender, data.target, data.version);
    task.SetFunction(data.function, data.paramTypes, data.paramValues);
    task.SetPeerSupportedVersions(data.peerVersions);
    task.SetRouterSupportedVersions(data.routerVersions);
    // An empty list is left unset here and unread in Read, so both sides skip members under the
    // same test.
    if (!data.members.empty())
        task.SetMembersList(data.members);
    task.SetQueryResultNeeded(true);
    return task;
}

ReadBack Read(const Task & received, const CallData & data, std::size_t jsonBytes)
{
    ReadBack out;
    out.version = received.GetVersion();
    out.call = received.GetTargetFunction();
    out.peerVersions = received.GetVersionsList();
    if (!data.members.empty())
        out.members = received.GetMembersList();
    out.sender = received.GetSender();
    out.line = received.ToString();
    out.jsonBytes = jsonBytes;
    return out;
}

ReadBack RoundTrip(const CallData & data)
{
    const std::string json = Build(data).ToJsonString();
    const Task received(json);
    return Read(received, data, json.size());
}

} // namespace Kelstra::Tandrel::Bench::TandrelTask
