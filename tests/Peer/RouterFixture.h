#pragma once

#include "support/TempDirectory.h"

#include "Peer/Settings.h"
#include "common/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// A real `tandrel router` process on a local endpoint (LocalEndpoint), and settings for the peers of a
// test. The router drops members silent for three of its intervals (3 s); the peers check in
// every 200 ms, so a lost connection is noticed within a few hundred milliseconds. Tests start the
// router themselves, so that some can run without one or with options of their own.
class RouterFixture : public testing::Test
{
protected:
    static constexpr std::chrono::milliseconds peerInterval{200};

    // Starts the router (again, after KillRouter), with extra options.
    void StartRouter(const std::vector<std::string> & options = {});
    void KillRouter();
    // Whether the tests run under Wine, which Windows itself does not do as they need: a client there
    // now and then never sees a killed router's connection close (about one full run of the Windows
    // tests in three), so the call it holds is not sent again and ends at its deadline; the tests that
    // kill the router skip there, saying so, and run on Linux and Windows.
    static bool UnderWine();
    static constexpr const char * routerKillsGoUnseen =
        "under Wine a killed router's connection does not always close at its clients";
    // Starts the test service program (Echo, Add, Sleep) as a process of its own.
    std::unique_ptr<Kelstra::Tandrel::Tools::ChildProcess> StartServiceProcess(const std::string & name);

    Kelstra::Tandrel::Peer::Settings PeerSettings(const std::string & name) const;

    TempDirectory directory;
    const std::string endpoint = LocalEndpoint("router");
    std::unique_ptr<Kelstra::Tandrel::Tools::ChildProcess> router;

    // An endpoint that no socket uses yet: an ipc socket file named name in the directory, or on
    // Windows a free tcp port.
    std::string LocalEndpoint(const std::string & name) const;

private:
    int m_starts = 0;
};
