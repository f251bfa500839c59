/*
 * Runs the router and the service program as child processes and points the peers of a test at
 * them. All of them share the one endpoint held by the fixture, so a restarted router is found at
 * the same address. Logs go to the test's own directory.
 */
#include "RouterFixture.h"

#include "common/LoopbackPort.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>

using namespace Kelstra::Tandrel;
using namespace std::chrono_literals;

void RouterFixture::StartRouter(const std::vector<std::string> & options)
{
    std::vector<std::string> arguments{"router", "--bind", endpoint};
    // An interval among the options replaces the default, so the command line never carries both.
    if (std::find(options.begin(), options.end(), "--interval") == options.end())
        arguments.insert(arguments.end(), {"--interval", "1000"});
    arguments.insert(arguments.end(), options.begin(), options.end());
    // Counts from 1, so the first start logs to router-1.log and a restart gets a file of its own.
    const std::string log = directory.File("router-" + std::to_string(++m_starts) + ".log");
    // The new process is started before the old object is released, so a router still running must
    // be killed first to free the endpoint.
    router = std::make_unique<Tools::ChildProcess>(TANDREL_CLI, arguments, Tools::ChildProcess::Streams{"", "", log});
}

void RouterFixture::KillRouter()
{
    // Needs a started router. Waiting for its exit means that the process is gone before a test
    // starts the next one.
    router->Kill();
    ASSERT_EQ(router->WaitFor(20s), Tools::ChildProcess::killedStatus);
}

bool RouterFixture::UnderWine()
{
#if defined(_WIN32)
    // Wine's ntdll has wine_get_version; Windows' has not.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

std::unique_ptr<Tools::ChildProcess> RouterFixture::StartServiceProcess(const std::string & name)
{
    // The name also names the log file, so it must be valid in a file name.
    return std::make_unique<Tools::ChildProcess>(
        PEER_TEST_SERVICE, std::vector<std::string>{endpoint, name, std::to_string(peerInterval.count())},
        Tools::ChildProcess::Streams{"", "", directory.File(name + ".log")});
}

std::string RouterFixture::LocalEndpoint(const std::string & name) const
{
#if defined(_WIN32)
    // libzmq's Windows build has no ipc.
    static_cast<void>(name);
    return Tools::LoopbackEndpoint(Tools::FindFreeLoopbackPort());
#else
    return directory.Endpoint(name);
#endif
}

Peer::Settings RouterFixture::PeerSettings(const std::string & name) const
{
    Peer::Settings settings;
    settings.routerEndpoint = endpoint;
    settings.name = name;
    settings.checkInterval = peerInterval;
    return settings;
}
