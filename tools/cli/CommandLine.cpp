/*
 * Builds the grammar of the command line, parses it into one Options value and hands that to the
 * function of the chosen subcommand, whose return value is the exit status. The router and the
 * service block the stop signals first and then run until a SignalWatcher stops them. The one-shot
 * requests pass a lambda to WithClient, which sets up the peer and lets ClientCommand wait, report
 * errors and choose the status. The demonstration gets the path of this executable, to start it
 * again as child processes. Checks of a single option sit in the grammar; those that compare two
 * options come after parsing.
 */
#include "cli/CommandLine.h"

#include "Core/DataError.h"
#include "Peer/Certificate.h"
#include "Peer/CertificateError.h"
#include "Peer/Client.h"
#include "Peer/Service.h"
#include "Router/Router.h"
#include "cli/CallParameters.h"
#include "cli/ClientCommand.h"
#include "cli/Demo.h"
#include "cli/EndpointSyntax.h"
#include "cli/JsonOutput.h"
#include "cli/SignalWatcher.h"
#include "cli/StatusReport.h"
#include "cli/Suggestions.h"
#include "cli/TaskDecoder.h"
#include "common/Defaults.h"
#include "common/VersionList.h"
#include "worker/DemoFunctions.h"

#include <CLI/CLI.hpp>
#include <glog/logging.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Tools {

namespace {

// The values of all subcommands in one place. The options are bound to these members by reference,
// so the object must outlive the parse, and the initializers are the defaults that the help shows.
// Several subcommands bind the same member, which works because one subcommand runs per command
// line.
struct Options
{
    std::string bind = Defaults::endpoint;
    std::string router = Defaults::endpoint;
    // Empty when not given: RunRouter then takes Defaults::routerName, while serve makes the
    // option required.
    std::string name;
    std::string routerName = Defaults::routerName;
    // The list is for the router and serve; the single version below is for the one-shot requests.
    std::string versions = Defaults::Version().ToString();
    std::string version = Defaults::Version().ToString();
    // In milliseconds. Only router and serve offer the option, so the one-shot requests keep this
    // default.
    int interval = static_cast<int>(Defaults::checkInterval.count());
    // A peer's: the longest text it takes.
    std::size_t maxTaskSize = Defaults::maxTaskSize;
    // The limits are parsed straight into this; RunRouter copies it and adds the endpoint, name,
    // versions, intervals and certificate.
    Router::Settings routerSettings;
    int ioThreads = 1;
    int statsInterval = 60000;
    std::string target;
    std::string function;
    std::vector<std::string> parameters;
    int timeout = 5000;
    bool list = false;
    bool json = false;
    bool verbose = false;
    bool trace = false;
    bool curve = false;
    std::string input = "-";
    // Goes with allowDirectory for a router and with routerKey for a peer. Empty means no CURVE.
    std::string curveSecret;
    std::string allowDirectory;
    std::string routerKey;
    std::string keyName;
    std::string keyDirectory = ".";
};

// CLI11 takes an empty string from a validator as success and any other text as the error to show.
// The text is only checked here; the subcommand parses it again when it runs.
const CLI::Validator versionListCheck(
    [](std::string & text) {
        try
        {
            ParseVersionList(text);
            return std::string();
        }
        catch (const std::invalid_argument & error)
        {
            return std::string(error.what());
        }
    },
    "LIST");

// Uses the list parser, so that both options accept the same spelling of a version, and then
// refuses by count: a list of two versions parses but is not one version.
const CLI::Validator versionCheck(
    [](std::string & text) {
        try
        {
            if (ParseVersionList(text).size() != 1)
                return std::string("expected one version");
            return std::string();
        }
        catch (const std::invalid_argument & error)
        {
            return std::string(error.what());
        }
    },
    "VERSION");

// Refuses a malformed parameter while the line is parsed; the values themselves are read later, in
// RunCall.
const CLI::Validator parameterCheck([](std::string & text) { return CallParameters::Problem(text); }, "TYPE=VALUE");

// The rules differ by use, since a port of * makes sense to bind but not to connect to. The lambda
// copies the use because the validator outlives this call.
CLI::Validator EndpointCheck(EndpointSyntax::Use use)
{
    return CLI::Validator([use](std::string & text) { return EndpointSyntax::Problem(text, use); }, "EP");
}

// Reads the link that Linux keeps to the running executable, so the result does not depend on the
// working directory or on how the program was called.
std::string SelfPath()
{
    char path[PATH_MAX];
    // readlink adds no terminating null, so the string below is built from the returned length. A
    // failure is -1.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        throw std::runtime_error("cannot find the path of this program");
    return std::string(path, static_cast<std::size_t>(length));
}

// What serve and the one-shot requests have in common. The versions are left to the caller:
// RunServe sets a list, WithClient a single one.
Peer::Settings PeerSettings(const Options & options)
{
    Peer::Settings settings;
    settings.routerEndpoint = options.router;
    settings.name = options.name;
    settings.routerName = options.routerName;
    settings.checkInterval = std::chrono::milliseconds(options.interval);
    settings.maxTaskSize = options.maxTaskSize;
    // Both or neither, as CommandLine::Run checked. Throws Peer::CertificateError.
    if (!options.curveSecret.empty())
    {
        // Both files are read here, before any client or service exists, so an unusable
        // certificate ends the command before it connects.
        settings.certificate = Peer::Certificate::ReadSecret(options.curveSecret);
        settings.routerKey = Peer::Certificate::ReadPublic(options.routerKey).PublicKey();
    }
    return settings;
}

// A certificate given to a command that it cannot use: its message and exit status.
int CertificateRefused(const char * command, const Peer::CertificateError & error)
{
    std::cerr << "tandrel " << command << ": " << error.what() << '\n';
    return CommandLine::noInput;
}

// A router holds a descriptor per connection, so it takes all the system lets it have.
void RaiseDescriptorLimit()
{
    // Raises the soft limit to the hard one, which a process may do without privileges.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    // Kept for the messages, as the next line overwrites it. A failure is logged and no more: the
    // router then runs with the limit it had.
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
        LOG(INFO) << "descriptor limit raised from " << before << " to " << limit.rlim_cur;
    else
        LOG(WARNING) << "could not raise the descriptor limit from " << before << ": " << std::strerror(errno);
}

// Completes the settings, checks the pairs of options that the parser sees one by one, and serves
// until stopped. Returns 0 after a stop, 64 for a wrong setting, 66 for a certificate that cannot
// be used and 1 for a ZeroMQ error, such as an endpoint that is already bound.
int RunRouter(const Options & options)
{
    // Must come before the context and the watcher start their threads, because a new thread
    // inherits the signal mask of the thread that creates it.
    SignalWatcher::BlockStopSignals();
    RaiseDescriptorLimit();
    Router::Settings settings = options.routerSettings;
    // The parser holds each limit to its own range but cannot compare two. Equal values pass; a
    // total one byte below the limit per peer ends with 64.
    if (settings.totalQueueBytes < settings.peerQueueBytes)
    {
        std::cerr << "tandrel router: --total-queue-bytes (" << settings.totalQueueBytes
                  << ") must not be less than --peer-queue-bytes (" << settings.peerQueueBytes << ")\n";
        return CommandLine::usageError;
    }
    settings.endpoint = options.bind;
    // A router needs a name of its own, so an empty one becomes the default.
    settings.name = options.name.empty() ? Defaults::routerName : options.name;
    settings.versions = ParseVersionList(options.versions);
    settings.checkInterval = std::chrono::milliseconds(options.interval);
    settings.statsInterval = std::chrono::milliseconds(options.statsInterval);
    // True when exactly one of the two is given. With neither the router runs without CURVE, with
    // both it gets its certificate and the allow-list.
    if (options.curveSecret.empty() != options.allowDirectory.empty())
    {
        std::cerr << "tandrel router: --curve-secret and --allow go together: the router's own secret "
                     "certificate and the folder of the peers' public ones\n";
        return CommandLine::usageError;
    }
    try
    {
        if (!options.curveSecret.empty())
        {
            // Read before the context is made, so that a bad certificate is reported without the
            // endpoint being bound.
            settings.certificate = Peer::Certificate::ReadSecret(options.curveSecret);
            settings.allowDirectory = options.allowDirectory;
        }
        auto context = std::make_shared<zmqpp::context>();
        // ZeroMQ applies the number of I/O threads only if it is set before the context's first
        // socket, so this precedes the router.
        context->set(zmqpp::context_option::io_threads, options.ioThreads);
        Router router(context, settings);
        // The callbacks refer to the router, so the watcher is declared after it and destroyed
        // before it. The first callback ends Run; the second rereads the allow-list.
        const SignalWatcher watcher([&router] { router.Stop(); }, [&router] { router.Reload(); });
        router.Run();
        return 0;
    }
    catch (const std::invalid_argument & error)
    {
        std::cerr << "tandrel router: " << error.what() << '\n';
        return CommandLine::usageError;
    }
    catch (const Peer::CertificateError & error)
    {
        return CertificateRefused("router", error);
    }
    catch (const zmqpp::exception & error)
    {
        std::cerr << "tandrel router: cannot serve on " << settings.endpoint << ": " << error.what() << '\n';
        return 1;
    }
}

// Runs the demonstration service until it is stopped. The handlers go from the particular to the
// general, because std::exception would also catch an invalid argument and turn its status 64 into
// 1.
int RunServe(const Options & options)
{
    // Before the service starts any thread, for the same inherited signal mask as in RunRouter.
    SignalWatcher::BlockStopSignals();
    try
    {
        Peer::Settings settings = PeerSettings(options);
        settings.versions = ParseVersionList(options.versions);
        // The first version of the parsed list becomes the service's own version, while the whole
        // list stays in versions.
        settings.version = settings.versions.front();
        Peer::Service service(settings);
        // The functions are in place before Run begins, so no call can find the service without
        // them.
        AddDemoFunctions(service);
        // Declared after the service it refers to, so it goes first. There is no second callback,
        // as a service has nothing to reload.
        const SignalWatcher watcher([&service] { service.Stop(); });
        service.Run();
        return 0;
    }
    catch (const std::invalid_argument & error)
    {
        std::cerr << "tandrel serve: " << error.what() << '\n';
        return CommandLine::usageError;
    }
    catch (const Peer::CertificateError & error)
    {
        return CertificateRefused("serve", error);
    }
    catch (const std::exception & error)
    {
        std::cerr << "tandrel serve: " << error.what() << '\n';
        return 1;
    }
}

// A one-shot request of call, members or status; a certificate that cannot be used ends it first.
int WithClient(const char * command, const Options & options, const ClientCommand::Request & request)
{
    ClientCommand::Settings settings;
    try
    {
        // The only step here that reads certificates, hence the only one inside the try block.
        settings.peer = PeerSettings(options);
    }
    catch (const Peer::CertificateError & error)
    {
        return CertificateRefused(command, error);
    }
    settings.command = command;
    // The version asked for is also the only one offered, so a request cannot end up speaking
    // another. The parser has already checked the text.
    settings.peer.version = ApiVersion::FromString(options.version);
    settings.peer.versions = {settings.peer.version};
    settings.timeout = std::chrono::milliseconds(options.timeout);
    // For the messages only; the request itself names whom it calls. RunMembers and RunStatus put
    // the router's name here.
    settings.target = options.target;
    settings.verbose = options.verbose;
    return ClientCommand::Run(settings, request);
}

// Either lists the target's functions or calls one. The request lambdas print a result and return
// the outcome in any case; when it is not a result they print nothing, and ClientCommand reports
// it.
int RunCall(const Options & options)
{
    if (options.list)
        return WithClient("call", options, [&](const Peer::Client & client, const Peer::CallOptions & call) {
            Peer::Outcome functions = client.ListFunctions(options.target, call);
            if (functions && options.json)
                std::cout << JsonOutput::Texts("functions", functions.results.values) << '\n';
            else if (functions)
                for (const std::string & function : functions.results.values)
                    std::cout << function << '\n';
            return functions;
        });
    // The arguments are read in full before there is a client, so a missing file or an endless
    // wait on standard input never holds a registration at the router.
    Peer::Values arguments;
    try
    {
        // Bounded by maxTaskSize, since a longer text could not be sent anyway. A file that cannot
        // be read ends with 66, a value that does not fit its type with 64.
        arguments = CallParameters::Read(options.parameters, std::cin, options.maxTaskSize);
    }
    catch (const CallParameters::Unreadable & error)
    {
        std::cerr << "tandrel call: " << error.what() << '\n';
        return CommandLine::noInput;
    }
    catch (const std::invalid_argument & error)
    {
        std::cerr << "tandrel call: " << error.what() << '\n';
        return CommandLine::usageError;
    }
    // Captures by reference are fine here: the request is over when WithClient returns.
    return WithClient("call", options, [&](const Peer::Client & client, const Peer::CallOptions & call) {
        Peer::Outcome outcome = client.Call(options.target, options.function, arguments, call);
        // An int of 42 is printed as int=42, or with --json as
        // {"results":[{"type":"int","value":42}]}. The types and values are parallel lists, and
        // the loop stops at the end of the shorter.
        if (outcome && options.json)
            std::cout << JsonOutput::Results(outcome.results) << '\n';
        else if (outcome)
            for (std::size_t i = 0; i < outcome.results.Size() && i < outcome.results.types.size(); ++i)
                std::cout << outcome.results.types[i] << '=' << outcome.results.values[i] << '\n';
        return outcome;
    });
}

// Takes the options by value because it sets the target, and the lambda refers to this copy.
int RunMembers(Options options)
{
    options.target = options.routerName;
    return WithClient("members", options, [&](const Peer::Client & client, const Peer::CallOptions & call) {
        Peer::Outcome members = client.Members(call);
        if (!members)
            return members;
        // This command's own short-lived registration is not one of the application's members.
        std::vector<std::string> names;
        // Compares with the name the client reports and not with --name, which may be empty while
        // the client still registers under a name.
        for (const std::string & member : members.results.values)
            if (member != client.GetName())
                names.push_back(member);
        if (options.json)
            std::cout << JsonOutput::Texts("members", names) << '\n';
        else
            for (const std::string & name : names)
                std::cout << name << '\n';
        // Returned with its unfiltered list, as only the printed names leave this command out.
        return members;
    });
}

// Takes its own copy of the options, as RunMembers does, to name the router as the target.
int RunStatus(Options options)
{
    options.target = options.routerName;
    return WithClient("status", options, [&](const Peer::Client & client, const Peer::CallOptions & call) {
        // The status is an ordinary call without arguments, addressed to the router itself instead
        // of a member.
        Peer::Outcome status = client.Call(options.routerName, Router::s_statusFunction, Peer::Values{}, call);
        if (!status)
            return status;
        // The size is tested first, so that front() is not asked of an empty list.
        if (status.results.Size() != 1 || status.results.types.front() != "json")
        {
            // Turns a result of the wrong shape into an error answer, so that ClientCommand
            // reports it and the exit status is 1 and not 0.
            status.status = Peer::Outcome::Status::ErrorAnswer;
            status.code = "unexpected_answer";
            status.reason = "the router's status is not one \"json\" value: " + status.ToString();
            return status;
        }
        // Refers into the outcome's results. The handler below changes the status, code and reason
        // only, so the reference stays valid.
        const std::string & json = status.results.values.front();
        try
        {
            // With --json the text goes out as it came, without being parsed; only the table needs
            // its content.
            if (options.json)
                std::cout << json << '\n';
            else
            {
                // Written to a string first, so that a status that turns out unreadable halfway
                // leaves nothing on standard output.
                std::ostringstream table;
                StatusReport::Print(StatusReport::Parse(json), table);
                std::cout << table.str();
            }
        }
        catch (const Core::DataError & error)
        {
            status.status = Peer::Outcome::Status::ErrorAnswer;
            status.code = "unexpected_answer";
            status.reason = std::string("the router's status cannot be read: ") + error.what();
        }
        return status;
    });
}

// Needs no router. Returns 0 when the decoder reports success, 1 when it does not and 66 when the
// file cannot be opened.
int RunDecode(const Options & options)
{
    // Keeps informational log lines from mixing with the decoder's own messages on standard error.
    FLAGS_minloglevel = google::GLOG_WARNING;
    // Also the default of the option. A file that is really called - can be given as ./-.
    if (options.input == "-")
        return TaskDecoder::Decode(std::cin, std::cout, std::cerr) ? 0 : 1;
    std::ifstream file(options.input);
    if (!file)
    {
        std::cerr << "tandrel decode: cannot open " << options.input << '\n';
        return CommandLine::noInput;
    }
    return TaskDecoder::Decode(file, std::cout, std::cerr) ? 0 : 1;
}

int RunKeygen(const Options & options)
{
    // The name becomes part of the path below, so team/worker would mean a file worker.key in
    // another directory.
    if (options.keyName.find('/') != std::string::npos)
    {
        std::cerr << "tandrel keygen: the name '" << options.keyName
                  << "' names the files too, so it cannot hold a '/'; use --dir for the directory\n";
        return CommandLine::usageError;
    }
    try
    {
        // The certificate carries the member name as what its key may register, and the file gets
        // the same name.
        const Peer::Certificate certificate = Peer::Certificate::Generate({options.keyName});
        // With --dir keys and the name worker this is keys/worker.key; SecretPath derives the
        // secret file's path from it.
        const std::string path = options.keyDirectory + "/" + options.keyName + ".key";
        certificate.Write(path);
        // Printed after Write has returned, so the paths stand for files that exist: the public
        // one first, then the secret one.
        std::cout << path << '\n' << Peer::Certificate::SecretPath(path) << '\n';
        return 0;
    }
    catch (const std::invalid_argument & error)
    {
        std::cerr << "tandrel keygen: " << error.what() << '\n';
        return CommandLine::usageError;
    }
    catch (const std::exception & error)
    {
        std::cerr << "tandrel keygen: " << error.what() << '\n';
        return 1;
    }
}

// The options that serve and the one-shot requests share. Only the help of --name differs, as a
// service must have a name and a caller need not.
void AddPeerOptions(CLI::App & command, Options & options, const char * nameHelp)
{
    command.add_option("--router", options.router, "Endpoint of the router: tcp://HOST:PORT or ipc://PATH")
        ->envname("TANDREL_ROUTER")
        ->capture_default_str()
        ->check(EndpointCheck(EndpointSyntax::Use::Connect));
    command.add_option("--name", options.name, nameHelp);
    command.add_option("--router-name", options.routerName, "Name of the router")->capture_default_str();
    command.add_option("--curve-secret", options.curveSecret,
                       "This peer's secret certificate (tandrel keygen), for a router that takes CURVE connections");
    command.add_option("--router-key", options.routerKey, "The router's public certificate, with --curve-secret");
    // The range is the router's own, so that a peer can be set to whatever limit its router runs
    // with.
    command
        .add_option("--max-task-size", options.maxTaskSize,
                    "Longest text taken, in bytes: the router's --max-task-size, which bounds its answers too")
        ->capture_default_str()
        ->check(CLI::Range(Router::maxTaskSizeRange.low, Router::maxTaskSizeRange.high));
}

} // namespace

// Sets up logging, builds the whole grammar, looks for unknown words, parses, checks what the
// grammar cannot express and dispatches. The order matters: the search for unknown words needs the
// complete grammar, and the options hold their values only after the parse.
int CommandLine::Run(int argc, char ** argv)
{
    // With TZ unset, glibc looks at /etc/localtime again for every log line's time stamp.
    ::setenv("TZ", ":/etc/localtime", 0);
    // Comes after setenv, so that the first time stamp already finds TZ set; the 0 above keeps a
    // value the user has chosen. Logging to standard error leaves standard output to the results.
    google::InitGoogleLogging("tandrel");
    FLAGS_logtostderr = true;

    Options options;
    CLI::App app{"Routes tasks between the processes of an application, and calls and inspects them."};
    // Exactly one subcommand, on which the use of front() after the parse relies.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("tandrel ") + TANDREL_VERSION, "Print the version and exit");
    // One line naming the command and what was wrong, then where to look.
    // A --router that the line does not give comes from the environment, which the message then names.
    const std::vector<std::string> words(argv + 1, argv + argc);
    // Matches --router and --router=EP. The equals sign keeps --router-key and --router-name from
    // counting as --router.
    const bool routerFromEnvironment = std::none_of(words.begin(), words.end(), [](const std::string & word) {
        return word == "--router" || word.rfind("--router=", 0) == 0;
    });
    // Called by app.exit below. For a bad endpoint in the environment, tandrel members yields a
    // line that starts with "tandrel members: --router:" and ends by naming TANDREL_ROUTER.
    app.failure_message([routerFromEnvironment](const CLI::App * top, const CLI::Error & error) {
        std::string command = "tandrel";
        for (const CLI::App * subcommand : top->get_subcommands())
            command += " " + subcommand->get_name();
        const std::string what = error.what();
        // The colon ends the option's name here, so an error about --router-key is not blamed on
        // the environment.
        const bool fromEnvironment = routerFromEnvironment && what.rfind("--router:", 0) == 0;
        return command + ": " + what + (fromEnvironment ? " (--router as TANDREL_ROUTER gives it)" : "") +
            "\nRun with --help for more information.\n";
    });
    const auto interval = [&options](CLI::App & command) {
        command.add_option("--interval", options.interval, "Check interval in ms")
            ->capture_default_str()
            ->check(CLI::Range(Router::checkIntervalRange.low, Router::checkIntervalRange.high));
    };

    CLI::App & router = *app.add_subcommand("router", "Run the router until SIGINT or SIGTERM");
    router.add_option("--bind", options.bind, "Endpoint to bind: tcp://HOST:PORT (PORT may be *) or ipc://PATH")
        ->capture_default_str()
        ->check(EndpointCheck(EndpointSyntax::Use::Bind));
    router.add_option("--name", options.name, "Name of the router [" + Defaults::routerName + "]");
    router.add_option("--versions", options.versions, "Supported versions, separated by ;")
        ->capture_default_str()
        ->check(versionListCheck);
    interval(router);
    // Binds the limits directly to the settings that RunRouter copies.
    Router::Settings & limits = options.routerSettings;
    // The value is auto so that one helper serves members of different integer types. Each limit
    // shows its default in the help and refuses a number outside the router's own range.
    const auto limit = [&router](const char * option, auto & value, const char * help, Router::Range range) {
        router.add_option(option, value, help)->capture_default_str()->check(CLI::Range(range.low, range.high));
    };
    limit("--max-task-size", limits.maxTaskSize, "Longest task text taken, in bytes", Router::maxTaskSizeRange);
    limit("--max-name-size", limits.maxNameSize, "Longest sender, target or id taken, in bytes",
          Router::maxNameSizeRange);
    limit("--max-versions", limits.maxVersions, "Most versions a Hello may announce", Router::maxVersionsRange);
    limit("--max-members", limits.maxMembers, "Most members registered at once", Router::maxMembersRange);
    limit("--max-outstanding", limits.maxOutstanding,
          "Most calls to instances of groups held until answered, for target_lost", Router::maxOutstandingRange);
    limit("--max-outstanding-per-instance", limits.maxOutstandingPerInstance,
          "Most calls held for one instance of a group", Router::maxOutstandingRange);
    limit("--queue-size", limits.queueSize, "Most messages waiting for one peer", Router::queueSizeRange);
    limit("--peer-queue-bytes", limits.peerQueueBytes, "Most bytes waiting for one peer", Router::peerQueueBytesRange);
    limit("--total-queue-bytes", limits.totalQueueBytes, "Most bytes waiting for all peers together",
          Router::totalQueueBytesRange);
    // Bound to an int of Options and not to the settings, as RunRouter converts it to milliseconds
    // there.
    limit("--stats-interval", options.statsInterval, "How often the counters are logged, in ms",
          Router::statsIntervalRange);
    router.add_option("--io-threads", options.ioThreads, "ZeroMQ I/O threads")
        ->capture_default_str()
        ->check(CLI::Range(1, 64));
    router.add_flag("--trace", limits.trace, "Log every task received and every answer given");
    router.add_option("--curve-secret", options.curveSecret,
                      "The router's secret certificate (tandrel keygen): take CURVE connections only");
    router.add_option("--allow", options.allowDirectory,
                      "Folder of the public certificates (NAME.key) of the peers let in, each naming what its key "
                      "may register; read again on SIGHUP");

    CLI::App & serve = *app.add_subcommand("serve", "Serve the demonstration functions Echo, Add and Fail");
    AddPeerOptions(serve, options, "Name of the service");
    // Required here and not in AddPeerOptions, because the one-shot requests use that too and may
    // go without a name.
    serve.get_option("--name")->required();
    serve.add_option("--versions", options.versions, "Supported versions, separated by ;")
        ->capture_default_str()
        ->check(versionListCheck);
    interval(serve);

    // States the constants of CommandLine and the statuses of ClientCommand::Run in words, so a
    // change to those must be made here as well.
    const char * exitStatuses =
        "Exit status: 0 on a result; 1 on an error answer, a refused Hello or an answer longer than --max-task-size; "
        "2 when the router cannot be reached (nothing listens, not a Tandrel router, a refused key) or no answer "
        "came in time; 64 on a usage error; 66 on a file that cannot be read.";
    // The options of the one-shot requests.
    const auto request = [&](CLI::App & command, const char * what, const char * json) {
        AddPeerOptions(command, options, "Name of this caller [tandrel-RANDOM]");
        // The upper bound is one day: 24 * 60 * 60 * 1000 = 86400000 ms.
        command.add_option("--timeout", options.timeout, std::string("Time to wait for the answer, in ms"))
            ->capture_default_str()
            ->check(CLI::Range(1, 86400000));
        // The version the request is made in. The program's own version is the flag of the same
        // name before the subcommand.
        command.add_option("--version", options.version, std::string("Version of the ") + what)
            ->capture_default_str()
            ->check(versionCheck);
        command.add_flag("--json", options.json, json);
        command.add_flag("--verbose", options.verbose, "Also print the peer library's log (GLOG_v=1 for more)");
        command.footer(exitStatuses);
    };

    CLI::App & call = *app.add_subcommand("call", "Call a function of a member and print the results");
    call.add_option("--target", options.target, "Member to call")->required();
    // Not marked as required, since --list does without it; the check after the parse covers the
    // case that neither is given.
    CLI::Option * function = call.add_option("function", options.function, "Function to call");
    // Declared after function, so the first bare word is the function and the rest are parameters:
    // in Add int=2 int=3, Add is the function.
    call.add_option("parameters", options.parameters,
                    "Parameters as TYPE=VALUE, TYPE=@FILE (the file's bytes) or TYPE=@- (standard input)")
        ->check(parameterCheck);
    // Giving both a function and --list is an error of the parser.
    call.add_flag("--list", options.list, "Print the target's functions with their parameter and result types")
        ->excludes(function);
    request(call, "call",
            R"(Print one JSON object: {"results":[{"type":"int","value":42}]}, or {"functions":[...]} with --list)");

    CLI::App & members = *app.add_subcommand("members", "Print the names of the router's members");
    request(members, "request", R"(Print one JSON object: {"members":["worker"]})");

    CLI::App & status = *app.add_subcommand("status", "Print the router's counters and members");
    request(status, "request", "Print the router's answer as the JSON it is");

    CLI::App & decode = *app.add_subcommand("decode", "Print the log line and fields of task texts, one per line");
    decode.add_option("input", options.input, "File to read, - for standard input")->capture_default_str();

    CLI::App & keygen = *app.add_subcommand(
        "keygen",
        "Write a CURVE certificate pair for a member name: DIR/NAME.key (public, for the router's "
        "allow-list) and DIR/NAME.key_secret (the member's own, mode 0600)");
    keygen.add_option("name", options.keyName, "Member name that the key may register")->required();
    // The directory must exist already; keygen does not create it.
    keygen.add_option("--dir", options.keyDirectory, "Directory to write the two files in")
        ->capture_default_str()
        ->check(CLI::ExistingDirectory);
    keygen.footer("Exit status: 0 when both files were written, 1 when they could not be (an existing file is "
                  "never replaced), 64 on a usage error.");

    CLI::App & demo = *app.add_subcommand("demo", "Run a router, a service and a scripted session of calls");
    demo.add_flag("--trace", options.trace, "Let the router log every task it receives and every answer it gives");
    demo.add_flag("--curve", options.curve,
                  "Give the three processes CURVE keys made for the session, and the router an allow-list");

    // Runs before the parse, so that its message comes instead of the parser's, and after the last
    // subcommand is added, since it looks the words up in the grammar. An empty answer means that
    // nothing was unknown.
    const std::string unknown = Suggestions::UnknownWord(app, "tandrel",
                                                         std::vector<std::string>(argv + 1, argv + argc));
    if (!unknown.empty())
    {
        std::cerr << unknown << "\nRun with --help for more information.\n";
        return usageError;
    }
    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError & error)
    {
        // CLI11 also throws for --help and --version; exit prints their text and returns 0. Its
        // various other codes all become 64.
        return app.exit(error) == 0 ? 0 : usageError;
    }

    const std::string command = "tandrel " + app.get_subcommands().front()->get_name();
    // The router is left out because its --curve-secret goes with --allow, which RunRouter checks;
    // it has no --router-key, so this test would refuse every router with CURVE. Subcommands
    // without these options leave both empty and pass.
    if (options.curveSecret.empty() != options.routerKey.empty() && !router.parsed())
    {
        std::cerr << command
                  << ": --curve-secret and --router-key go together: this peer's secret certificate and the router's "
                     "public one\nRun with --help for more information.\n";
        return usageError;
    }
    if (router.parsed())
        return RunRouter(options);
    if (serve.parsed())
        return RunServe(options);
    if (call.parsed())
    {
        // The grammar has no way to say that one of the two is needed. An empty word given as the
        // function is refused here too.
        if (!options.list && options.function.empty())
        {
            std::cerr << command << ": function is required (or --list)\nRun with --help for more information.\n";
            return usageError;
        }
        return RunCall(options);
    }
    if (members.parsed())
        return RunMembers(options);
    if (status.parsed())
        return RunStatus(options);
    if (decode.parsed())
        return RunDecode(options);
    if (keygen.parsed())
        return RunKeygen(options);
    if (demo.parsed())
    {
        try
        {
            // SelfPath is inside the try block because it throws when the link cannot be read.
            return Demo(SelfPath(), options.trace, options.curve).Run();
        }
        catch (const std::exception & error)
        {
            std::cerr << "tandrel demo: " << error.what() << '\n';
            return 1;
        }
    }
    // Reached by a subcommand that is in the grammar but has no branch above, so a new one needs
    // both.
    return usageError;
}

} // namespace Kelstra::Tandrel::Tools
