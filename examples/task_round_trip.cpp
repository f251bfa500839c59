// Builds a call task, writes its JSON text, rebuilds the task from the text and prints its fields.
#include <IPC/Task/Task.h>

#include <iostream>

using namespace Kelstra::Tandrel;

int main()
{
    const ApiVersion version(1, 2, 0, 0, "files");
    Task call(TaskDetails::QueryResult, "editor", "worker", version);
    // Types and values pair up by position, and values are passed as strings: the int 42 goes in
    // as "42".
    call.SetFunction("Open", {"string", "int"}, {"report.txt", "42"});
    call.SetQueryResultNeeded(true);
    call.SetPeerSupportedVersions({version, ApiVersion(1, 1, 0, 0, "files")});

    const std::string text = call.ToJsonString();
    std::cout << "sent:     " << text << "\n";

    // The fields printed below are read from this rebuilt task, so they show what survived the
    // text and not what call holds.
    const Task received(text);
    const TargetFunctionDesc function = received.GetTargetFunction();
    std::cout << "log line: " << received.ToString() << "\n"
              << "id:       " << received.GetId() << "\n"
              << "kind:     " << TaskDetails::TypeName(received.GetType()) << "\n"
              << "sender:   " << received.GetSender() << "\n"
              << "target:   " << received.GetTarget() << "\n"
              << "version:  " << received.GetVersion() << "\n"
              << "function: " << function.name << "\n";
    // One index walks both lists, so paramValues must be at least as long as paramTypes; here each
    // was set with two entries.
    for (std::size_t i = 0; i < function.paramTypes.size(); ++i)
        std::cout << "  " << function.paramTypes[i] << " = " << function.paramValues[i] << "\n";
    std::cout << "peer versions:";
    for (const ApiVersion & supported : received.GetVersionsList())
        std::cout << " " << supported;
    std::cout << "\nquery result needed: " << std::boolalpha << received.IsQueryResultNeeded() << "\n";
    // Doubles as a check: the rebuilt task is written again, and the exit code is 0 only if that
    // text equals the sent one byte for byte.
    return received.ToJsonString() == text ? 0 : 1;
}
