/*
 * Turns a task into text, one line per field, so that two tasks can be compared as strings and a
 * mismatch can be printed. The readers of a Task are called one by one through a recorder that
 * also notes a documented refusal, so one that throws does not hide the others. The fields of a
 * received task are written directly. Both ways share the overloads that encode strings and lists.
 */
#include "TaskReaders.h"

#include "FuzzCheck.h"

#include <vector>

namespace FuzzSupport {

namespace {

using Kelstra::Tandrel::ApiVersion;
using Kelstra::Tandrel::Task;

// The size counts bytes, so a colon, bracket or newline inside a value cannot pass for the end of
// it: "a:b" becomes 3:a:b, and an empty string 0:.
void Append(std::string & out, const std::string & value)
{
    out += std::to_string(value.size());
    out += ':';
    out += value;
}

// The elements need no separator, as each brings its size: {"ab"} gives [2:ab], {"a", "b"} gives
// [1:a1:b], and an empty list [].
void Append(std::string & out, const std::vector<std::string> & values)
{
    out += '[';
    for (const std::string & value : values)
        Append(out, value);
    out += ']';
}

void Append(std::string & out, const std::vector<ApiVersion> & versions)
{
    out += '[';
    for (const ApiVersion & version : versions)
        Append(out, version.ToString());
    out += ']';
}

// Appends "name=" and what the reader gave, or "name!" and the documented error it threw.
template <class Reader>
void Record(std::string & out, const char * name, Reader && reader)
{
    // Filled apart from out, so that a reader that throws halfway leaves no partial value: the
    // message replaces it.
    std::string result;
    try
    {
        reader(result);
        out += name;
        out += '=';
    }
    catch (...)
    {
        result = ExpectedError();
        out += name;
        out += '!';
    }
    out += result;
    out += '\n';
}

} // namespace

std::string DescribeTask(const Task & task)
{
    std::string out;
    Record(out, "version", [&](std::string & r) { Append(r, task.GetVersion().ToString()); });
    Record(out, "type", [&](std::string & r) { Append(r, std::to_string(task.GetType())); });
    Record(out, "sender", [&](std::string & r) { Append(r, task.GetSender()); });
    Record(out, "target", [&](std::string & r) { Append(r, task.GetTarget()); });
    Record(out, "id", [&](std::string & r) { Append(r, task.GetId()); });
    Record(out, "error", [&](std::string & r) { r += task.HasError() ? "true" : "false"; });
    Record(out, "errorText", [&](std::string & r) { Append(r, task.GetErrorText()); });
    Record(out, "queryResultNeeded", [&](std::string & r) { r += task.IsQueryResultNeeded() ? "true" : "false"; });
    Record(out, "peerVersions", [&](std::string & r) { Append(r, task.GetVersionsList()); });
    Record(out, "routerVersions", [&](std::string & r) { Append(r, task.GetRouterVersions()); });
    // The four parts share one record, so a refusal by GetTargetFunction gives a single "call!"
    // line.
    Record(out, "call", [&](std::string & r) {
        const auto call = task.GetTargetFunction();
        Append(r, call.version.ToString());
        Append(r, call.name);
        Append(r, call.paramTypes);
        Append(r, call.paramValues);
    });
    Record(out, "members", [&](std::string & r) { Append(r, task.GetMembersList()); });
    Record(out, "line", [&](std::string & r) { Append(r, task.ToString()); });
    return out;
}

std::string DescribeReceivedTask(const Kelstra::Tandrel::Protocol::ReceivedTask & task)
{
    std::string out;
    const auto line = [&out](const char * name, const auto & value) {
        out += name;
        out += '=';
        Append(out, value);
        out += '\n';
    };
    line("version", task.version.ToString());
    line("type", std::to_string(task.type));
    line("sender", task.sender);
    line("target", task.target);
    line("id", task.id);
    // Flags carry a size here (4:true), unlike the bare true of DescribeTask, so compare texts of
    // the same function only.
    line("error", std::string(task.hasError ? "true" : "false"));
    line("errorText", task.errorText);
    line("queryResultNeeded", std::string(task.queryResultNeeded ? "true" : "false"));
    line("routerVersions", task.routerVersions);
    line("members", task.members);
    line("callVersion", task.function.version.ToString());
    line("callName", task.function.name);
    line("callTypes", task.function.paramTypes);
    line("callValues", task.function.paramValues);
    return out;
}

} // namespace FuzzSupport
