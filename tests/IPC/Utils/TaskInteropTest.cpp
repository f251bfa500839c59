// Tasks travel between this library and an independent peer, a Python program using pyzmq.

#include "IPC/Task/Task.h"
#include "IPC/Utils/Wirekit.h"
#include "support/SocketTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Wirekit;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Makes one shell word that the shell passes on unexpanded. Single quotes protect everything but a
// single quote itself, so each of those closes the string, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'. An empty word becomes '' and still counts as an argument.
std::string ShellQuoted(const std::string & word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The first python3 on PATH may lack the zmq module (a pyenv shim, say), so every one is tried, and
// the system's interpreter last.
std::optional<std::string> FindPythonWithZmq()
{
    std::vector<std::string> candidates;
    // Building a string from a null pointer is undefined, so an unset PATH is read as an empty
    // one, which leaves just the system interpreter to try.
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string directory; std::getline(path, directory, ':');)
        if (!directory.empty())
            candidates.push_back(directory + "/python3");
    candidates.emplace_back("/usr/bin/python3");

    // The access check comes first and spares a shell start for each directory without python3. An
    // exit status of 0 from the import is what proves that the module is there; the first
    // candidate to pass is returned.
    for (const auto & candidate : candidates)
        if (::access(candidate.c_str(), X_OK) == 0 &&
            std::system((ShellQuoted(candidate) + " -c 'import zmq' >/dev/null 2>&1").c_str()) == 0)
            return candidate;
    return std::nullopt;
}

// The peer script running in a child process; Finish waits for it and collects what it printed.
class Peer
{
public:
    Peer(const std::string & python, std::initializer_list<std::string> arguments)
    {
        std::string command = ShellQuoted(python) + " " + ShellQuoted(TANDREL_TASK_PEER);
        for (const auto & argument : arguments)
            command += " " + ShellQuoted(argument);
        // Standard error is merged into the pipe, so a Python traceback ends up in Output and with
        // it in the failure message. A failed popen leaves null, which Started reports.
        pipe = ::popen((command + " 2>&1").c_str(), "r");
    }

    ~Peer()
    {
        // Finish resets the pipe to null, so this runs only when a test ends before Finish, as
        // after a failed ASSERT. It waits for the child, so none is left behind as a zombie.
        if (pipe)
            ::pclose(pipe);
    }

    Peer(const Peer &) = delete;
    Peer & operator=(const Peer &) = delete;

    bool Started() const { return pipe != nullptr; }

    // The exit status of the peer.
    int Finish()
    {
        // Must be called at most once, and only if Started is true, because the pipe is read
        // without a check. Reading to the end comes before pclose: closing the pipe earlier would
        // break the child's remaining writes and lose its output.
        char buffer[512];
        for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, read);
        const int status = ::pclose(pipe);
        pipe = nullptr;
        // pclose returns a wait status, not an exit code. A child that exits with 3 gives 3; one
        // ended by a signal has no exit code and gives -1, which cannot be mistaken for success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string & Output() const { return output; }

private:
    FILE * pipe = nullptr;
    std::string output;
};

class TaskInteropTest : public SocketTest
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, which is why the tests may
        // dereference python without checking it.
        python = FindPythonWithZmq();
        if (!python)
            GTEST_SKIP() << "no python3 interpreter with the zmq module (Debian: python3-zmq) was found";
    }

    std::optional<std::string> python;
};

TEST_F(TaskInteropTest, TaskSentByThePeerIsRebuilt)
{
    const std::string endpoint = endpoints.Make(Transport::Tcp);
    Socket socket = Bound(endpoint, "interop");
    Peer peer(*python, {"send", endpoint});
    ASSERT_TRUE(peer.Started());

    // The wait is long because it includes starting the interpreter. The peer's exit status is
    // checked before the empty result, so when nothing arrives the peer's own output is reported
    // first.
    const std::string json = ReadWithin(socket, 20s);
    EXPECT_EQ(peer.Finish(), 0) << peer.Output();
    ASSERT_FALSE(json.empty()) << "nothing arrived from the peer";

    const Task task(json);
    const ApiVersion version(3, 0, 1, 2, "router");
    EXPECT_EQ(task.GetId(), "py-7");
    EXPECT_EQ(task.GetVersion(), version);
    EXPECT_EQ(task.GetType(), TaskDetails::Hello);
    EXPECT_EQ(task.GetSender(), "python-peer");
    // The literal is split because a hex escape takes in every hex digit after it: written in one
    // piece, the e would become part of \x9F. The bytes are UTF-8, so this also checks that text
    // outside ASCII survives the trip.
    EXPECT_EQ(task.GetTarget(),
              "Gr\xC3\xBC\xC3\x9F"
              "e \"router\"");
    EXPECT_TRUE(task.HasError());
    EXPECT_EQ(task.GetErrorText(), Task::s_socketSendingError);
    EXPECT_TRUE(task.IsQueryResultNeeded());
    EXPECT_THAT(task.GetVersionsList(), ElementsAre(ApiVersion(1, 0, 0, 0, "files"), version));
    EXPECT_THAT(task.GetRouterVersions(), ElementsAre(version));
    const TargetFunctionDesc call = task.GetTargetFunction();
    EXPECT_EQ(call.version, version);
    EXPECT_EQ(call.name, "Resize");
    EXPECT_THAT(call.paramTypes, ElementsAre("int", "std::string"));
    EXPECT_THAT(call.paramValues, ElementsAre("640", "wide"));
    EXPECT_THAT(task.GetMembersList(), ElementsAre("alpha", "beta"));
    EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(TaskInteropTest, TaskSentByTheLibraryIsParsedByThePeer)
{
    const ApiVersion version(2, 1, 0, 7, "files");
    Task task(TaskDetails::QueryResult, "worker", "router", version);
    task.SetError(true);
    task.SetErrorText(Task::s_invokationFailedError);
    task.SetQueryResultNeeded(true);
    task.SetPeerSupportedVersions({ApiVersion(1, 0, 0, 0, "files"), version});
    task.SetRouterSupportedVersions({version});
    // The quotes and non-ASCII bytes in the second value need correct JSON escaping and encoding
    // to reach the peer unchanged. As above, the split literal keeps the final e out of the hex
    // escape.
    task.SetFunction("Resize", {"int", "std::string"},
                     {"640",
                      "wide \"quoted\" text; Gr\xC3\xBC\xC3\x9F"
                      "e"});
    task.SetMembersList({"alpha", "beta"});

    const std::string endpoint = endpoints.Make(Transport::Tcp);
    Peer peer(*python, {"expect", endpoint, task.GetId()});
    ASSERT_TRUE(peer.Started());
    // A connecting dealer queues the message until the peer has bound and the connection is up.
    Socket socket = Connected(endpoint, "interop");
    ASSERT_TRUE(socket->send(task.ToJsonString()));

    // Finish returns once the peer has ended, and the socket has to stay open until then: the
    // message may still be queued in it while the connection is being set up.
    EXPECT_EQ(peer.Finish(), 0) << peer.Output();
    EXPECT_THAT(log.Lines(), IsEmpty());
}

} // namespace
