// The tandrel command as a user runs it: exit statuses, output, and decode on good and bad lines.
#include "support/RawPeer.h"
#include "support/TempDirectory.h"

#include "Core/DataInputString.h"
#include "Core/JsonSerializer.h"
#include "IPC/Utils/Wirekit.h"
#include "Peer/ErrorCodes.h"
#include "common/ChildProcess.h"
#include "common/Defaults.h"
#include "common/LoopbackPort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Tools;
using namespace std::chrono_literals;
using Kelstra::Core::DataStore;
using testing::HasSubstr;

namespace {

// Runs the command as a child process and keeps what it printed. Each test gets a fixture of its
// own, and with it a fresh directory and endpoint, so routers of different tests do not meet. A
// test that needs peers calls StartSession first; the others start what they need themselves.
class Cli : public testing::Test
{
protected:
    struct Outcome
    {
        // Left empty, it equals no number: an EXPECT_EQ on it fails, and a loop that waits for
        // status 0 goes on.
        std::optional<int> status;
        std::string out;
        std::string err;
    };

    Outcome Run(const std::vector<std::string> & arguments, const std::string & input = "")
    {
        return RunProgram(TANDREL_CLI, arguments, input);
    }

    // The three streams are files rather than pipes, so a command that prints a lot cannot block
    // on a reader that is still waiting for its end. The file names are the same for each run: the
    // outcome holds copies, and runs must follow one another.
    Outcome RunProgram(const std::string & program, const std::vector<std::string> & arguments,
                       const std::string & input = "")
    {
        const std::string in = directory.File("in");
        // The stream is a temporary that closes at the end of this statement, so the input is
        // complete on disk before the command starts.
        std::ofstream(in) << input;
        ChildProcess command(program, arguments, {in, directory.File("out"), directory.File("err")});
        Outcome outcome;
        outcome.status = command.WaitFor(60s);
        // Read only after the wait, when the command has written its last.
        outcome.out = Read("out");
        outcome.err = Read("err");
        return outcome;
    }

    std::string Read(const std::string & name) const
    {
        std::ifstream file(directory.File(name));
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // Until a router answers at at: a command meets "connection refused" at once while it starts.
    bool AwaitRouter(const std::string & at)
    {
        // The deadline is looked at only after a failed try, so at least one members command runs,
        // and the whole wait can exceed 20 s by the length of the last try.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (Run({"members", "--router", at}).status != 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Returns as soon as the process is started, without waiting for it to bind. A test that needs
    // the router in service calls AwaitRouter or waits for an answer.
    std::unique_ptr<ChildProcess> StartRouter(const std::string & log = "router.log",
                                              const std::vector<std::string> & options = {})
    {
        // The member "mute" never checks in, so it must not be dropped for silence during the test.
        std::vector<std::string> arguments{"router", "--bind", endpoint, "--interval", "600000"};
        // The options come after the defaults, as in "router --bind ENDPOINT --interval 600000
        // --max-task-size 2048".
        arguments.insert(arguments.end(), options.begin(), options.end());
        return std::make_unique<ChildProcess>(TANDREL_CLI, arguments,
                                              ChildProcess::Streams{"", "", directory.File(log)});
    }

    // A router with the demonstration worker, and a member that never answers.
    void StartSession()
    {
        router = StartRouter();
        worker = std::make_unique<ChildProcess>(
            TANDREL_CLI, std::vector<std::string>{"serve", "--router", endpoint, "--name", "worker"},
            ChildProcess::Streams{"", "", directory.File("worker.log")});
        mute.emplace(*context, endpoint, "mute");
        // The router's answer to this Hello also shows that it is up, so the requests below need
        // no wait of their own.
        ASSERT_FALSE(mute->Hello({Defaults::Version()}).HasError());
        // The worker's Hello may still be on its way.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::vector<std::string> members;
        // Asks again until two names are listed. No sleep is needed between rounds, because each
        // one waits for the router's answer.
        while (members.size() < 2 && std::chrono::steady_clock::now() < deadline)
        {
            mute->Send(mute->MakeTask(TaskDetails::RequestMembers, "router", Defaults::Version()));
            const std::optional<Task> answer = mute->Receive(10s);
            ASSERT_TRUE(answer);
            members = answer->GetMembersList();
        }
        // The tests rely on exactly these two members: they expect their names in the output and
        // count on them in the status.
        ASSERT_THAT(members, testing::ElementsAre("mute", "worker"));
    }

    // The order of these members matters. The endpoint is made from the directory, which therefore
    // comes first and is removed last, after the processes and sockets that use it are gone. The
    // context comes before mute, whose socket must be closed before the context ends.
    TempDirectory directory;
    const std::string endpoint = directory.Endpoint("router");
    std::shared_ptr<zmqpp::context> context = std::make_shared<zmqpp::context>();
    std::unique_ptr<ChildProcess> router;
    std::unique_ptr<ChildProcess> worker;
    // Optional because it is made only in StartSession; emplace builds it in place, as a RawPeer
    // cannot be copied.
    std::optional<RawPeer> mute;
};

TEST_F(Cli, CallExitsWithTheStatusOfItsOutcome)
{
    StartSession();
    const std::string nowhere = directory.Endpoint("nowhere");
    // The statuses tell the outcomes apart: 0 for a result, 1 for an error that was answered or
    // found in the answer, 2 for no answer or no connection, 64 for a command line that is wrong.
    struct Case
    {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    // Parameters split at the first '=' only: "string=a=b" carries the value a=b, and "int=" an
    // empty value. "=value" is refused because its type is empty, and "bad" because it has no '='
    // at all. The version case fails at the Hello, before the function is looked at.
    const Case cases[] = {
        {{"--target", "worker", "Add", "int=2", "int=40"}, 0, "int=42\n", ""},
        {{"--target", "worker", "Echo", "string=a=b", "text=two words", "int="},
         0,
         "string=a=b\ntext=two words\nint=\n",
         ""},
        {{"--target", "worker", "Fail"}, 1, "", "invocation_failed: Fail always fails\n"},
        {{"--target", "worker", "Nope"}, 1, "", "task_not_found: worker has no function Nope\n"},
        {{"--target", "worker", "Add", "int=2", "string=40"},
         1,
         "",
         "invalid_arguments: Add: argument 2 is of type 'string', expected int\n"},
        {{"--target", "worker", "--list"}, 0, "Add(int...)->(int)\nEcho(any...)->(any...)\nFail()->()\n", ""},
        {{"--target", "nobody", "--list"}, 1, "", "task_not_found"},
        {{"--target", "worker", "--list", "Echo"}, 64, "", "function excludes --list"},
        {{"--target", "nobody", "Echo"}, 1, "", "task_not_found: the router answered for nobody\n"},
        {{"--target", "worker", "--version", "9.0.0.0_other", "Echo"},
         1,
         "",
         "router_version_unsupported: the router shares none of this client's versions (the router supports "
         "1.0.0.0_tandrel)\n"},
        // Long enough to connect and say Hello on a loaded machine, so that the call itself goes unanswered.
        {{"--target", "mute", "--timeout", "3000", "Echo"}, 2, "", "no answer from mute within 3000 ms\n"},
        {{"--target", "worker", "Echo", "bad"}, 64, "", "expected TYPE=VALUE, got 'bad'"},
        {{"--target", "worker", "Echo", "=value"}, 64, "", "expected TYPE=VALUE, got '=value'"},
        {{"Echo"}, 64, "", "--target is required"},
        {{"--target", "worker"}, 64, "", "function is required"},
        {{"--target", "worker", "--timeout", "0", "Echo"}, 64, "", "--timeout"},
        {{"--target", "worker", "--version", "x.y", "Echo"}, 64, "", "bad version 'x.y'"},
    };
    for (const Case & c : cases)
    {
        std::vector<std::string> arguments = {"call", "--router", endpoint};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Adds the command line to a failure's message, as the cases share the checks below.
        SCOPED_TRACE(testing::PrintToString(arguments));
        const Outcome outcome = Run(arguments);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        // Standard output must match in full, standard error only contain the text. An empty err
        // therefore asks nothing of standard error.
        EXPECT_THAT(outcome.err, HasSubstr(c.err));
    }
    // No socket file exists at this path, so the connection is refused. The status is 2, as for a
    // peer that stays silent, and the message tells the two apart.
    const Outcome unanswered = Run({"call", "--router", nowhere, "--target", "worker", "--timeout", "300", "Echo"});
    EXPECT_EQ(unanswered.status, 2);
    EXPECT_THAT(unanswered.err,
                HasSubstr("tandrel call: connection refused by " + nowhere + ": nothing listens there"));
}

TEST_F(Cli, MembersPrintsTheRegisteredNamesButItsOwn)
{
    StartSession();
    const Outcome outcome = Run({"members", "--router", endpoint});
    EXPECT_EQ(outcome.status, 0);
    // The command is a member itself while it asks, which the status test shows by counting three,
    // yet its own name is left out here.
    EXPECT_EQ(outcome.out, "mute\nworker\n");
    const Outcome unanswered = Run({"members", "--router", directory.Endpoint("nowhere"), "--timeout", "300"});
    EXPECT_EQ(unanswered.status, 2);
    EXPECT_THAT(unanswered.err, HasSubstr("tandrel members: connection refused by " + directory.Endpoint("nowhere")));
}

TEST_F(Cli, StatusPrintsTheRoutersCountersAndMembersAsATableOrAsJson)
{
    StartSession();
    const Outcome table = Run({"status", "--router", endpoint});
    EXPECT_EQ(table.status, 0) << table.err;
    // The three are mute, worker and the status command itself, which has to join in order to ask.
    EXPECT_THAT(table.out, testing::ContainsRegex("^up [0-9]+\\.[0-9] s, 3 members\n"));
    EXPECT_THAT(table.out, testing::ContainsRegex("\n +[0-9]+  tasks received\n"));
    EXPECT_THAT(table.out, HasSubstr("\nerrors: none\n"));
    // Only the first number of a member's row may vary; the other three must be 0, as neither
    // member has done anything yet that they count.
    EXPECT_THAT(table.out, testing::ContainsRegex("\nmute +1\\.0\\.0\\.0_tandrel +[0-9]+ +0 +0 +0\n"));
    EXPECT_THAT(table.out, testing::ContainsRegex("\nworker +1\\.0\\.0\\.0_tandrel +[0-9]+ +0 +0 +0\n"));

    const Outcome json = Run({"status", "--router", endpoint, "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    const DataStore status = Kelstra::Core::JsonSerializer::Deserialize(
        Kelstra::Core::DataInputString::Create(&json.out));
    // The table's own client may still be a member.
    EXPECT_GE(status["members"].ToInt(), 3);
    // Both come from one answer, so they must agree even if the table's client is still counted.
    // They may differ only where the list is cut to fit, as in the test with --max-task-size.
    EXPECT_EQ(static_cast<std::size_t>(status["members"].ToInt()), status["member_list"].Size());
    // Before this command asked, the session had sent two Hellos and at least one RequestMembers,
    // and the first status command had sent its own tasks.
    EXPECT_GE(status["counters"]["received"].ToInt(), 4);

    const Outcome unanswered = Run({"status", "--router", directory.Endpoint("nowhere"), "--timeout", "300"});
    EXPECT_EQ(unanswered.status, 2);
    EXPECT_THAT(unanswered.err, HasSubstr("tandrel status: connection refused by " + directory.Endpoint("nowhere")));
}

// A router that takes texts of at most 2 KiB: the list of its members, eight of them under names of 250
// bytes, is longer and refused; its Status lists the members that fit, and says so.
TEST_F(Cli, AnswersLongerThanTheRoutersLongestTextAreCutOrRefused)
{
    router = StartRouter("router.log", {"--max-task-size", "2048"});
    std::vector<std::unique_ptr<RawPeer>> members;
    // The fills run from 'a' to 'h', which makes eight different names. Together they take 8 * 250
    // = 2000 bytes, so that the quotes, the commas and the other keys of a members answer push it
    // past 2048.
    for (char fill = 'a'; fill < 'a' + 8; ++fill)
    {
        members.push_back(std::make_unique<RawPeer>(*context, endpoint, std::string(250, fill)));
        ASSERT_FALSE(members.back()->Hello({Defaults::Version()}).HasError());
    }
    const Outcome status = Run({"status", "--router", endpoint});
    EXPECT_EQ(status.status, 0) << status.err;
    // Nine are the eight peers and the command itself. How many of them fit depends on the rest of
    // the answer, so the first number is left open.
    EXPECT_THAT(status.out, testing::ContainsRegex("\n[1-8] of 9 members listed, the first by name: "));
    const Outcome list = Run({"members", "--router", endpoint});
    // The refusal is an answer from the router, hence 1 and not the 2 of a command that got none.
    EXPECT_EQ(list.status, 1);
    EXPECT_THAT(list.err, HasSubstr("answer_too_large"));
    // A command that takes shorter texts than the router loses its connection to the longer answer, and
    // says so.
    const Outcome shorter = Run({"status", "--router", endpoint, "--max-task-size", "1024"});
    // The router may send up to 2048 bytes, twice what this command takes. It must end with 1 and
    // name its own limit, not wait for an answer it cannot receive.
    EXPECT_EQ(shorter.status, 1) << shorter.err;
    EXPECT_THAT(shorter.err, HasSubstr("the answer is longer than --max-task-size (1024 bytes)"));
}

// A stand-in router that takes every Hello and refuses every Status for its rate, as the router does
// when asked too often: the command prints the refusal with when to ask again, and exits 1.
TEST_F(Cli, StatusRefusedForItsRateSaysWhenToAskAgainAndExits1)
{
    const auto router = Wirekit::CreateSocket<Wirekit::Attach::Bind>(endpoint, "router", zmqpp::socket_type::router,
                                                                     *context);
    const std::string advice = "the router answers Status once every 500 ms on each connection, and with at most 5% of "
                               "its time for all; ask again in 320 ms";
    std::atomic<bool> done{false};
    std::thread standIn([&] {
        while (!done)
        {
            zmqpp::message message;
            // A ROUTER socket puts the sender's connection in front of the text, so a task arrives
            // as two frames. A receive that brought nothing leads back to the check of done.
            if (!router->receive(message) || message.parts() != 2)
                continue;
            const Task task(message.get(1));
            const bool hello = task.GetType() == TaskDetails::Hello;
            // Only the two kinds that the command waits for are answered; others are dropped
            // without a word.
            if (!hello && task.GetType() != TaskDetails::QueryResult)
                continue;
            Task answer(hello ? TaskDetails::RouterOnline : TaskDetails::QueryResult, Defaults::routerName,
                        task.GetSender(), task.GetVersion());
            // The answer goes back with the id, the sender and the version of the request it
            // belongs to.
            answer.SetId(task.GetId());
            if (hello)
                answer.SetRouterSupportedVersions({task.GetVersion()});
            else
            {
                answer.SetError(true);
                answer.SetErrorText(Peer::ErrorCodes::rateLimited);
                // The code travels as the error text and the advice as the one string parameter;
                // the command prints them joined by a colon.
                answer.SetFunction("Status", {"string"}, {advice});
            }
            zmqpp::message reply;
            // The first frame tells the ROUTER socket which connection to send on and is taken off
            // there, so the command receives the text alone.
            reply << message.get(0) << answer.ToJsonString();
            router->send(reply);
        }
    });
    const Outcome refused = Run({"status", "--router", endpoint});
    // Must come before the join, because the thread leaves its loop only when it sees this flag.
    done = true;
    standIn.join();
    EXPECT_EQ(refused.status, 1);
    // Compared in full, so a line of log or a usage hint beside the refusal would fail the test.
    EXPECT_EQ(refused.err, "rate_limited: " + advice + "\n");
}

TEST_F(Cli, UsageErrorsExitWith64AndEverySubcommandHasHelp)
{
    // The first case is a command line with no subcommand at all. The others each have one
    // mistake, such as an endpoint without a scheme, a port above 65535, the empty version between
    // two semicolons, or a second file for decode.
    for (const std::vector<std::string> & arguments :
         std::vector<std::vector<std::string>>{{},
                                               {"frobnicate"},
                                               {"members", "--router", "127.0.0.1:7410"},
                                               {"status", "--router", "tcp://127.0.0.1:99999"},
                                               {"serve", "--router", endpoint},
                                               {"router", "--versions", "1.0;;2.0"},
                                               {"router", "--interval", "0"},
                                               {"decode", "a", "b"}})
    {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const Outcome outcome = Run(arguments);
        EXPECT_EQ(outcome.status, 64);
        EXPECT_THAT(outcome.err, HasSubstr("Run with --help for more information."));
    }
    // Help that was asked for goes to standard output with status 0, while the hint after a usage
    // error goes to standard error with 64.
    for (const char * command : {"router", "serve", "call", "members", "status", "decode", "keygen", "demo"})
    {
        SCOPED_TRACE(command);
        const Outcome outcome = Run({command, "--help"});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_THAT(outcome.out, HasSubstr(std::string("Usage: ") + TANDREL_CLI + " " + command));
    }
}

TEST_F(Cli, RouterStopsCleanlyOnSigintAndSigterm)
{
    // The second round binds the same endpoint again, so it also needs the first router to be
    // gone, which the wait below sees to.
    for (const int signal : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(signal);
        const auto served = StartRouter();
        // Once it answers, the router is past its start and in its loop.
        ASSERT_TRUE(AwaitRouter(endpoint));
        served->Signal(signal);
        // A router that let the signal end it would report 128 plus its number, 130 for SIGINT and
        // 143 for SIGTERM. Status 0 shows that it handled the signal and returned from its loop.
        EXPECT_EQ(served->WaitFor(20s), 0);
        EXPECT_THAT(Read("router.log"), HasSubstr("router stopped"));
    }
}

TEST_F(Cli, RouterThatCannotBindExitsWith1)
{
    const std::string taken = LoopbackEndpoint(FindFreeLoopbackPort());
    const auto first = std::make_unique<ChildProcess>(TANDREL_CLI, std::vector<std::string>{"router", "--bind", taken},
                                                      ChildProcess::Streams{"", "", directory.File("first.log")});
    // The first router must hold the port before the second tries. Started too early, the second
    // could win it and serve until RunProgram stops waiting.
    ASSERT_TRUE(AwaitRouter(taken));
    const Outcome outcome = Run({"router", "--bind", taken});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, HasSubstr("tandrel router: cannot serve on " + taken + ": Address already in use"));
}

TEST_F(Cli, DecodePrintsGoodLinesAndNamesTheBadOnes)
{
    // The call never sets an error, so its printout has no error line. The members task sets it to
    // false, and "error: false" appears: a field is shown when it is present, not when it is true.
    Task call(TaskDetails::QueryResult, "demo", "worker", ApiVersion(1, 0, 0, 0, "tandrel"));
    call.SetId("7");
    call.SetFunction("Add", {"int", "int"}, {"2", "3"});
    call.SetQueryResultNeeded(true);
    Task members(TaskDetails::RequestMembers, "router", "demo", ApiVersion(1, 0, 0, 0, "tandrel"));
    members.SetId("8");
    members.SetMembersList({"demo", "worker"});
    members.SetError(false);
    const std::string input = call.ToJsonString() + "\n" + "{\"task_key_type\":\n" + "\n" +
        R"({"task_key_type":1,"task_key_target":"router","task_key_id":"1","task_key_version":""})" + "\n" +
        members.ToJsonString() + "\n" + R"({"task_key_oops":1})" + "\n";
    const std::string expected = "from demo to worker cmd = Add {2;3;} ver = 1.0.0.0_tandrel\n"
                                 "  id: 7\n"
                                 "  type: 5 QueryResult\n"
                                 "  sender: demo\n"
                                 "  target: worker\n"
                                 "  version: 1.0.0.0_tandrel\n"
                                 "  query result needed: true\n"
                                 "  function: Add\n"
                                 "    int=2\n"
                                 "    int=3\n"
                                 "from router to demo type = RequestMembers\n"
                                 "  id: 8\n"
                                 "  type: 3 RequestMembers\n"
                                 "  sender: router\n"
                                 "  target: demo\n"
                                 "  version: 1.0.0.0_tandrel\n"
                                 "  error: false\n"
                                 "  members: demo worker\n";
    const std::string file = directory.File("tasks.txt");
    std::ofstream(file) << input;

    const Outcome fromFile = Run({"decode", file});
    // One bad line is enough for status 1, but the good lines before and after it are printed all
    // the same.
    EXPECT_EQ(fromFile.status, 1);
    EXPECT_EQ(fromFile.out, expected);
    const std::vector<std::string> reasons = {"line 2: malformed JSON", "line 4: missing key task_key_sender",
                                              "line 6: missing key task_key_type"};
    for (const std::string & reason : reasons)
        EXPECT_THAT(fromFile.err, HasSubstr(reason));

    // The same two tasks without the bad lines, this time from standard input: the output must be
    // identical, with status 0 and nothing on standard error.
    const Outcome fromInput = Run({"decode"}, call.ToJsonString() + "\n" + members.ToJsonString() + "\n");
    EXPECT_EQ(fromInput.status, 0);
    EXPECT_EQ(fromInput.out, expected);
    EXPECT_EQ(fromInput.err, "");

    const Outcome missing = Run({"decode", directory.File("absent.txt")});
    EXPECT_EQ(missing.status, 66);
    EXPECT_THAT(missing.err, HasSubstr("cannot open"));
}

// A TCP listener that speaks no ZeroMQ: it answers every connection with an HTTP error and keeps it open.
class NotARouter
{
public:
    // The port in the address is 0, so the system picks a free one, and getsockname writes it back
    // into the address for the endpoint. The thread starts last, when the listener it polls is
    // ready; a failure before that throws while there is no thread to join.
    NotARouter()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto * raw = reinterpret_cast<sockaddr *>(&address); // NOLINT(*-reinterpret-cast): the socket API's
        // The order is fixed: a socket is bound before it listens, and its port is known only
        // after bind. The first step that fails skips the rest.
        if (m_listener < 0 || ::bind(m_listener, raw, length) != 0 || ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, raw, &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        endpoint = LoopbackEndpoint(ntohs(address.sin_port));
        m_thread = std::thread([this] {
            std::vector<int> connections;
            pollfd listening{m_listener, POLLIN, 0};
            // The poll gives up after 20 ms, so the loop sees the stop flag soon even if nobody
            // connects. Accept runs only when a connection is waiting and so does not hold the
            // thread up.
            while (!m_stop)
                if (::poll(&listening, 1, 20) == 1)
                {
                    const int connection = ::accept(m_listener, nullptr, nullptr);
                    const std::string garbage = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
                    // The descriptor is kept until the end, so that what the command meets is a
                    // wrong greeting on an open connection and not one that closes on it.
                    if (connection >= 0 && ::write(connection, garbage.data(), garbage.size()) >= 0)
                        connections.push_back(connection);
                }
            for (const int connection : connections)
                ::close(connection);
        });
    }
    ~NotARouter()
    {
        // The flag ends the loop, and the join has to come before the close, because the thread
        // uses the listener until it returns.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    NotARouter(const NotARouter &) = delete;
    NotARouter & operator=(const NotARouter &) = delete;

    std::string endpoint;

private:
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Each common mistake gets one line on standard error that names its cause, and its exit status.
// The timeouts are long, so that a command that waited for one instead of seeing the cause would show
// as a hang; the usage errors name the option or the word and what was meant.
TEST_F(Cli, MessagesNameTheCauseAndExitWithTheirStatus)
{
    StartSession();
    const NotARouter notARouter;
    // A port that was just found free has no listener, so a connection to it is refused. This
    // covers the tcp side, and the path without a socket file the ipc side.
    const std::string nowhere = LoopbackEndpoint(FindFreeLoopbackPort());
    const std::string noSocketFile = directory.Endpoint("nowhere");
    const std::string answer = directory.File("answer.txt");
    // The 900 bytes are below the 1024 that the command takes, so the file can be read and sent.
    // Echoed back inside the JSON of an answer they exceed it, and it is the answer that fails.
    std::ofstream(answer) << std::string(900, 'x');
    // Ten minutes, well beyond the 60 s that RunProgram waits, so a command that sat out its
    // timeout could not pass.
    const std::string wait = "600000";
    struct Case
    {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    // A misspelt word gets a suggestion only if a known one is near: cal leads to call, while the
    // line for frobnicate must end right after the word. The host * is refused here because it can
    // be bound but not connected to.
    const Case cases[] = {
        {{"members", "--router", nowhere, "--timeout", wait},
         2,
         "tandrel members: connection refused by " + nowhere +
             ": nothing listens there (is `tandrel router` running?)\n"},
        {{"call", "--router", noSocketFile, "--timeout", wait, "--target", "worker", "Echo"},
         2,
         "tandrel call: connection refused by " + noSocketFile + ": nothing listens there"},
        {{"status", "--router", notARouter.endpoint, "--timeout", wait},
         2,
         "tandrel status: handshake failed with " + notARouter.endpoint + ": not a Tandrel router"},
        {{"call", "--router", endpoint, "--timeout", wait, "--max-task-size", "1024", "--target", "worker", "Echo",
          "string=@" + answer},
         1,
         "tandrel call: the answer is longer than --max-task-size (1024 bytes)"},
        {{"call", "--router", "127.0.0.1:7410", "--target", "worker", "Echo"},
         64,
         "tandrel call: --router: '127.0.0.1:7410' has no scheme; expected tcp://HOST:PORT or ipc://PATH"},
        {{"members", "--router", "tcp://127.0.0.1:99999"}, 64, "the port 99999 is not between 1 and 65535"},
        {{"members", "--router", "tcp://::1:7410"}, 64, "an IPv6 address is written in brackets"},
        {{"members", "--router", "udp://127.0.0.1:7410"}, 64, "has another scheme"},
        {{"members", "--router", "tcp://*:7410"}, 64, "names no host to connect to"},
        {{"router", "--bind", "7410"}, 64, "tandrel router: --bind: '7410' has no scheme"},
        {{"cal", "--target", "worker", "Echo"}, 64, "tandrel: unknown subcommand 'cal'; did you mean 'call'?"},
        {{"statuss"}, 64, "tandrel: unknown subcommand 'statuss'; did you mean 'status'?"},
        {{"call", "--router", endpoint, "--taget", "worker", "Echo"},
         64,
         "tandrel call: unknown option '--taget'; did you mean '--target'?"},
        {{"members", "--jsn"}, 64, "tandrel members: unknown option '--jsn'; did you mean '--json'?"},
        {{"frobnicate"}, 64, "tandrel: unknown subcommand 'frobnicate'\n"},
    };
    for (const Case & c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Outcome outcome = Run(c.arguments);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, "");
        EXPECT_THAT(outcome.err, HasSubstr(c.err));
        // The command's own line only: the peer library's log stays out without --verbose.
        if (c.status != 64)
        {
            // A usage error is exempt, as the hint about --help follows it on a line of its own.
            EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        }
    }
    const Outcome verbose = Run({"members", "--router", nowhere, "--verbose"});
    EXPECT_EQ(verbose.status, 2);
    // With --verbose the log lines of the library appear too. Glog starts a warning with W and
    // digits, and the pattern accepts one at the start of the output or on a later line.
    EXPECT_THAT(verbose.err, testing::ContainsRegex("\nW[0-9]+ .*connection refused by .*; trying again\n|^W[0-9]+ "));
}

// A service sent a text longer than its --max-task-size loses that connection, and connects again.
TEST_F(Cli, ServiceSentATextLongerThanItTakesComesBack)
{
    router = StartRouter();
    const ChildProcess small(TANDREL_CLI, {"serve", "--router", endpoint, "--name", "small", "--max-task-size", "512"},
                             {"", "", directory.File("small.log")});
    const std::string text = directory.File("text.txt");
    // The 900 bytes exceed the 512 that the service takes but not what the router and the command
    // take by default, so it is the service's connection that breaks.
    std::ofstream(text) << std::string(900, 'x');
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    Outcome answered;
    // The call is made before the clock is read, so at least one try runs, and the last outcome
    // stays in answered for the check. The short text fits within 512 bytes even with the JSON
    // around it.
    while ((answered = Run({"call", "--router", endpoint, "--target", "small", "Echo", "string=hi"})).status != 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(answered.out, "string=hi\n");
    // The text never becomes a call that the service could answer, so the command waits out its
    // 1000 ms and exits with 2.
    EXPECT_EQ(
        Run({"call", "--router", endpoint, "--target", "small", "--timeout", "1000", "Echo", "string=@" + text}).status,
        2);
    // Shares the deadline of the first loop: 20 s cover both the start and the return. An answer
    // shows that the service has joined again under its old name, since the command addresses it
    // by that name.
    while ((answered = Run({"call", "--router", endpoint, "--target", "small", "Echo", "string=back"})).status != 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(answered.out, "string=back\n") << answered.err;
}

// What scripts use: the version, the router from TANDREL_ROUTER, one typed JSON document, and
// parameters from files and standard input, byte for byte.
TEST_F(Cli, ScriptsGetTheVersionJsonAndParametersFromFilesOrInput)
{
    StartSession();
    const Outcome version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_THAT(version.out, testing::MatchesRegex("tandrel [0-9]+\\.[0-9]+\\.[0-9]+\n"));

    const std::string file = directory.File("value.bin");
    // The length is given because the text holds a null byte, at which a plain literal would end:
    // a, null, b, newline, quote, c, quote and backslash make 8. The last byte, 0xff, is not valid
    // UTF-8 and must come through unchanged as well.
    const std::string bytes = std::string("a\0b\n\"c\"\\", 8) + "\xff";
    std::ofstream(file, std::ios::binary) << bytes;
    struct Case
    {
        std::vector<std::string> arguments;
        std::string input;
        int status;
        std::string out;
        std::string err;
    };
    // With --json a value takes the JSON type that its name promises where it can: int=42 becomes
    // a number, while int=x stays the string "x", and inf is a string because JSON has no
    // infinity. Some raw strings need the delimiter j, as their text contains a parenthesis
    // followed by a quote. Standard input can be read only once, so a second @- is a usage error;
    // input that cannot be opened or is too long, 300 bytes against 256, gives 66.
    const Case cases[] = {
        {{"call", "--target", "worker", "--json", "Echo", "string=@-", "int=42", "int=-7", "double=0.5", "double=inf",
          "bool=true", "int=x", "text=two words"},
         "two\nlines",
         0,
         R"({"results":[{"type":"string","value":"two\nlines"},{"type":"int","value":42},{"type":"int","value":-7},)"
         R"({"type":"double","value":0.5},{"type":"double","value":"inf"},{"type":"bool","value":true},)"
         R"j({"type":"int","value":"x"},{"type":"text","value":"two words"}]})j"
         "\n",
         ""},
        {{"call", "--target", "worker", "Echo", "string=@" + file}, "", 0, "string=" + bytes + "\n", ""},
        {{"call", "--target", "worker", "--json", "Add", "int=2", "int=40"},
         "",
         0,
         R"j({"results":[{"type":"int","value":42}]})j"
         "\n",
         ""},
        {{"call", "--target", "worker", "--json", "--list"},
         "",
         0,
         R"j({"functions":["Add(int...)->(int)","Echo(any...)->(any...)","Fail()->()"]})j"
         "\n",
         ""},
        {{"members", "--json"},
         "",
         0,
         R"j({"members":["mute","worker"]})j"
         "\n",
         ""},
        {{"call", "--target", "worker", "--json", "Fail"}, "", 1, "", "invocation_failed: Fail always fails\n"},
        {{"call", "--target", "worker", "Echo", "string=@" + directory.File("absent")}, "", 66, "", "cannot open "},
        {{"call", "--target", "worker", "Echo", "string=@-", "string=@-"}, "", 64, "", "standard input (@-)"},
        // Given on the line, the endpoint is not the environment's.
        {{"members", "--router", "ipc://"},
         "",
         64,
         "",
         "tandrel members: --router: 'ipc://' names no path; expected tcp://HOST:PORT or ipc://PATH, as in "
         "tcp://127.0.0.1:7410, tcp://[::1]:7410 or ipc:///run/tandrel.sock\nRun with --help"},
        {{"call", "--target", "worker", "--max-task-size", "256", "Echo", "string=@-"},
         std::string(300, 'x'),
         66,
         "",
         "standard input holds more than --max-task-size (256 bytes)"},
    };
    // The router from the environment, as the examples take it.
    ::setenv("TANDREL_ROUTER", endpoint.c_str(), 1);
    // The commands inherit the variable, so only the case with an endpoint of its own names
    // --router. That case expects the hint directly after the message, without the note that the
    // value came from the environment.
    for (const Case & c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Outcome outcome = Run(c.arguments, c.input);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_THAT(outcome.err, HasSubstr(c.err));
    }
    ::setenv("TANDREL_ROUTER", "127.0.0.1:7410", 1);
    const Outcome fromEnvironment = Run({"members"});
    // The same mistake as on the command line gives the same status, but the message must name the
    // variable, since the user typed no --router.
    EXPECT_EQ(fromEnvironment.status, 64);
    EXPECT_THAT(fromEnvironment.err,
                HasSubstr("'127.0.0.1:7410' has no scheme; expected tcp://HOST:PORT or "
                          "ipc://PATH, as in tcp://127.0.0.1:7410, tcp://[::1]:7410 or "
                          "ipc:///run/tandrel.sock (--router as TANDREL_ROUTER gives it)"));
    ::unsetenv("TANDREL_ROUTER");

    const Outcome status = Run({"status", "--router", endpoint, "--json"});
    EXPECT_EQ(status.status, 0);
    EXPECT_NO_THROW(Kelstra::Core::JsonSerializer::Deserialize(Kelstra::Core::DataInputString::Create(&status.out)));
}

// The bash completion offers each subcommand's options, exactly those its --help lists.
TEST_F(Cli, CompletionOffersTheOptionsThatHelpLists)
{
    const std::vector<std::string> subcommands = {"router", "serve",  "call",   "members",
                                                  "status", "decode", "keygen", "demo"};
    // Does what bash does when Tab is pressed: it fills COMP_WORDS, points COMP_CWORD at the last
    // word, calls the completion function and prints its replies one per line. For "tandrel call
    // --" there are three words and COMP_CWORD is 2. Sorting with LC_ALL=C goes by bytes, as
    // std::sort does below. With no replies printf still prints one empty line.
    const auto complete = [this](const std::string & words) {
        const Outcome outcome = RunProgram("/bin/bash",
                                           {"-c",
                                            std::string("source ") + TANDREL_COMPLETION + "; COMP_WORDS=(" + words +
                                                "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tandrel; "
                                                "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort"});
        return outcome.out;
    };
    // Sorted, as the completion's words are.
    const auto lines = [](std::vector<std::string> words) {
        std::sort(words.begin(), words.end());
        std::string text;
        for (const std::string & word : words)
            text += word + "\n";
        return text;
    };
    std::vector<std::string> first = subcommands;
    first.insert(first.end(), {"--help", "--version"});
    // The quoted empty string stands for a cursor after "tandrel " with nothing typed yet, where
    // the subcommands and the two general options are offered.
    EXPECT_EQ(complete("tandrel ''"), lines(first));
    // Takes the long name from a help line that begins with spaces and an option: from "
    // -h,--help" the second group is --help. An option mentioned later in a description does not
    // match, because the pattern starts at the beginning of the line.
    const std::regex option("^ +(-h,)?(--[a-z-]+)");
    for (const std::string & subcommand : subcommands)
    {
        SCOPED_TRACE(subcommand);
        std::istringstream help(Run({subcommand, "--help"}).out);
        std::vector<std::string> options;
        for (std::string line; std::getline(help, line);)
        {
            std::smatch match;
            if (std::regex_search(line, match, option))
                options.push_back(match[2]);
        }
        // The comparison works both ways: an option missing from the completion fails, and so does
        // one that the help does not list.
        EXPECT_EQ(complete("tandrel " + subcommand + " --"), lines(options));
    }
}

} // namespace
