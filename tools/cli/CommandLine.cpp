#include "cli/CommandLine.h"

#include "caller/Caller.h"
#include "cli/Demo.h"
#include "cli/SignalWatcher.h"
#include "cli/TaskDecoder.h"
#include "common/VersionList.h"
#include "router/Router.h"
#include "worker/DemoFunctions.h"
#include "worker/Worker.h"

#include <CLI/CLI.hpp>
#include <glog/logging.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Tools {

namespace {

using Clock = std::chrono::steady_clock;

struct Options
{
    std::string bind = Defaults::endpoint;
    std::string router;
    std::string name;
    std::string routerName = Defaults::routerName;
    std::string versions = Defaults::Version().ToString();
    std::string version = Defaults::Version().ToString();
    int interval = static_cast<int>(Defaults::checkInterval.count());
    Router::Settings routerSettings;
    int ioThreads = 1;
    int statsInterval = 60000;
    std::string target;
    std::string function;
    std::vector<std::string> parameters;
    int timeout = 5000;
    std::string input = "-";
};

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

const CLI::Validator parameterCheck(
    [](std::string & text) {
        const std::string::size_type equals = text.find('=');
        if (equals == std::string::npos || equals == 0)
            return "expected TYPE=VALUE, got '" + text + "'";
        return std::string();
    },
    "TYPE=VALUE");

std::string SelfPath()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        throw std::runtime_error("cannot find the path of this program");
    return std::string(path, static_cast<std::size_t>(length));
}

Peer::Settings PeerSettings(const Options & options, const std::string & defaultName)
{
    Peer::Settings settings;
    settings.routerEndpoint = options.router;
    settings.name = options.name.empty() ? defaultName + std::to_string(::getpid()) : options.name;
    settings.routerName = options.routerName;
    settings.checkInterval = std::chrono::milliseconds(options.interval);
    return settings;
}

// A router holds a descriptor per connection, so it takes all the system lets it have.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
        LOG(INFO) << "descriptor limit raised from " << before << " to " << limit.rlim_cur;
    else
        LOG(WARNING) << "could not raise the descriptor limit from " << before << ": " << std::strerror(errno);
}

int RunRouter(const Options & options)
{
    SignalWatcher::BlockStopSignals();
    RaiseDescriptorLimit();
    Router::Settings settings = options.routerSettings;
    if (settings.totalQueueBytes < settings.peerQueueBytes)
    {
        std::cerr << "tandrel router: --total-queue-bytes (" << settings.totalQueueBytes
                  << ") must not be less than --peer-queue-bytes (" << settings.peerQueueBytes << ")\n";
        return CommandLine::usageError;
    }
    settings.endpoint = options.bind;
    settings.name = options.name.empty() ? Defaults::routerName : options.name;
    settings.versions = ParseVersionList(options.versions);
    settings.checkInterval = std::chrono::milliseconds(options.interval);
    settings.statsInterval = std::chrono::milliseconds(options.statsInterval);
    try
    {
        auto context = std::make_shared<zmqpp::context>();
        context->set(zmqpp::context_option::io_threads, options.ioThreads);
        Router router(context, settings);
        const SignalWatcher watcher([&router] { router.Stop(); });
        router.Run();
        return 0;
    }
    catch (const std::invalid_argument & error)
    {
        std::cerr << "tandrel router: " << error.what() << '\n';
        return CommandLine::usageError;
    }
    catch (const zmqpp::exception & error)
    {
        std::cerr << "tandrel router: cannot serve on " << settings.endpoint << ": " << error.what() << '\n';
        return 1;
    }
}

int RunServe(const Options & options)
{
    SignalWatcher::BlockStopSignals();
    Peer::Settings settings = PeerSettings(options, "");
    settings.versions = ParseVersionList(options.versions);
    settings.version = settings.versions.front();
    try
    {
        Worker worker(std::make_shared<zmqpp::context>(), settings);
        AddDemoFunctions(worker);
        const SignalWatcher watcher([&worker] { worker.Stop(); });
        worker.Run();
        return 0;
    }
    catch (const std::exception & error)
    {
        std::cerr << "tandrel serve: " << error.what() << '\n';
        return 1;
    }
}

// Runs request with a caller that has said Hello, mapping the outcomes to exit statuses.
template <typename Request>
int WithCaller(const char * command, const Options & options, const std::string & defaultName, Request request)
{
    FLAGS_minloglevel = google::GLOG_WARNING;
    Peer::Settings settings = PeerSettings(options, defaultName);
    settings.version = ApiVersion::FromString(options.version);
    settings.versions = {settings.version};
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.timeout);
    try
    {
        Caller caller(std::make_shared<zmqpp::context>(), settings);
        if (!caller.Connect(deadline))
        {
            std::cerr << "tandrel " << command << ": " << settings.routerName << " at " << settings.routerEndpoint
                      << " did not answer within " << options.timeout << " ms\n";
            return CommandLine::timedOut;
        }
        return request(caller, deadline);
    }
    catch (const std::exception & error)
    {
        std::cerr << "tandrel " << command << ": " << error.what() << '\n';
        return 1;
    }
}

int RunCall(const Options & options)
{
    std::vector<std::string> types;
    std::vector<std::string> values;
    for (const std::string & parameter : options.parameters)
    {
        const std::string::size_type equals = parameter.find('=');
        types.push_back(parameter.substr(0, equals));
        values.push_back(parameter.substr(equals + 1));
    }
    return WithCaller("call", options, "tandrel-call-", [&](Caller & caller, Clock::time_point deadline) {
        const std::optional<Task> answer = caller.Call(options.target, options.function, types, values, deadline);
        if (!answer)
        {
            std::cerr << "tandrel call: no answer from " << options.target << " within " << options.timeout
                      << " ms\n";
            return CommandLine::timedOut;
        }
        const TargetFunctionDesc results = answer->GetTargetFunction();
        if (answer->HasError())
        {
            std::cerr << answer->GetErrorText();
            for (const std::string & detail : results.paramValues)
                std::cerr << ": " << detail;
            std::cerr << '\n';
            return 1;
        }
        for (std::size_t i = 0; i < results.paramTypes.size(); ++i)
            std::cout << results.paramTypes[i] << '=' << results.paramValues[i] << '\n';
        return 0;
    });
}

int RunMembers(const Options & options)
{
    return WithCaller("members", options, "tandrel-members-", [&](Caller & caller, Clock::time_point deadline) {
        const std::optional<std::vector<std::string>> members = caller.Members(deadline);
        if (!members)
        {
            std::cerr << "tandrel members: no answer within " << options.timeout << " ms\n";
            return CommandLine::timedOut;
        }
        // This command's own short-lived registration is not one of the application's members.
        for (const std::string & member : *members)
            if (member != caller.GetSettings().name)
                std::cout << member << '\n';
        return 0;
    });
}

int RunDecode(const Options & options)
{
    FLAGS_minloglevel = google::GLOG_WARNING;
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

void AddPeerOptions(CLI::App & command, Options & options, const char * nameHelp)
{
    command.add_option("--router", options.router, "Endpoint of the router, e.g. " + Defaults::endpoint)->required();
    command.add_option("--name", options.name, nameHelp);
    command.add_option("--router-name", options.routerName, "Name of the router")->capture_default_str();
}

} // namespace

int CommandLine::Run(int argc, char ** argv)
{
    // With TZ unset, glibc looks at /etc/localtime again for every log line's time stamp.
    ::setenv("TZ", ":/etc/localtime", 0);
    google::InitGoogleLogging("tandrel");
    FLAGS_logtostderr = true;

    Options options;
    CLI::App app{"Routes tasks between the processes of an application, and calls and inspects them."};
    app.require_subcommand(1);
    const auto interval = [&options](CLI::App & command) {
        command.add_option("--interval", options.interval, "Check interval in ms")
            ->capture_default_str()
            ->check(CLI::Range(1, 3600000));
    };

    CLI::App & router = *app.add_subcommand("router", "Run the router until SIGINT or SIGTERM");
    router.add_option("--bind", options.bind, "Endpoint to bind")->capture_default_str();
    router.add_option("--name", options.name, "Name of the router [" + Defaults::routerName + "]");
    router.add_option("--versions", options.versions, "Supported versions, separated by ;")
        ->capture_default_str()
        ->check(versionListCheck);
    interval(router);
    Router::Settings & limits = options.routerSettings;
    const auto limit = [&router](const char * option, auto & value, const char * help, Router::Range range) {
        router.add_option(option, value, help)->capture_default_str()->check(CLI::Range(range.low, range.high));
    };
    limit("--max-task-size", limits.maxTaskSize, "Longest task text taken, in bytes", Router::maxTaskSizeRange);
    limit("--max-name-size", limits.maxNameSize, "Longest sender, target or id taken, in bytes",
          Router::maxNameSizeRange);
    limit("--max-versions", limits.maxVersions, "Most versions a Hello may announce", Router::maxVersionsRange);
    limit("--max-members", limits.maxMembers, "Most members registered at once", Router::maxMembersRange);
    limit("--queue-size", limits.queueSize, "Most messages waiting for one peer", Router::queueSizeRange);
    limit("--peer-queue-bytes", limits.peerQueueBytes, "Most bytes waiting for one peer",
          Router::peerQueueBytesRange);
    limit("--total-queue-bytes", limits.totalQueueBytes, "Most bytes waiting for all peers together",
          Router::totalQueueBytesRange);
    limit("--stats-interval", options.statsInterval, "How often the counters are logged, in ms",
          Router::statsIntervalRange);
    router.add_option("--io-threads", options.ioThreads, "ZeroMQ I/O threads")
        ->capture_default_str()
        ->check(CLI::Range(1, 64));
    router.add_flag("--trace", limits.trace, "Log every task received and every answer given");

    CLI::App & serve = *app.add_subcommand("serve", "Run a demonstration worker with Echo, Add and Fail");
    AddPeerOptions(serve, options, "Name of the worker");
    serve.get_option("--name")->required();
    serve.add_option("--versions", options.versions, "Supported versions, separated by ;")
        ->capture_default_str()
        ->check(versionListCheck);
    interval(serve);

    CLI::App & call = *app.add_subcommand("call", "Call a function of a member and print the results");
    AddPeerOptions(call, options, "Name of this caller [tandrel-call-PID]");
    call.add_option("--target", options.target, "Member to call")->required();
    call.add_option("function", options.function, "Function to call")->required();
    call.add_option("parameters", options.parameters, "Parameters as TYPE=VALUE")->check(parameterCheck);
    call.add_option("--timeout", options.timeout, "Time to wait for the answer, in ms")
        ->capture_default_str()
        ->check(CLI::Range(1, 86400000));
    call.add_option("--version", options.version, "Version of the call")->capture_default_str()->check(versionCheck);
    call.footer("Exit status: 0 on a result, 1 on an error answer, 2 on timeout, 64 on a usage error.");

    CLI::App & members = *app.add_subcommand("members", "Print the names of the router's members");
    AddPeerOptions(members, options, "Name of this caller [tandrel-members-PID]");
    members.add_option("--timeout", options.timeout, "Time to wait for the answer, in ms")
        ->capture_default_str()
        ->check(CLI::Range(1, 86400000));
    members.add_option("--version", options.version, "Version of the request")
        ->capture_default_str()
        ->check(versionCheck);

    CLI::App & decode = *app.add_subcommand("decode", "Print the log line and fields of task texts, one per line");
    decode.add_option("input", options.input, "File to read, - for standard input")->capture_default_str();

    CLI::App & demo = *app.add_subcommand("demo", "Run a router, a worker and a scripted session of calls");

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError & error)
    {
        return app.exit(error) == 0 ? 0 : usageError;
    }

    if (router.parsed())
        return RunRouter(options);
    if (serve.parsed())
        return RunServe(options);
    if (call.parsed())
        return RunCall(options);
    if (members.parsed())
        return RunMembers(options);
    if (decode.parsed())
        return RunDecode(options);
    if (demo.parsed())
        return Demo(SelfPath()).Run();
    return usageError;
}

} // namespace Kelstra::Tandrel::Tools
