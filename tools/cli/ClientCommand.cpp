#include "cli/ClientCommand.h"

#include "cli/CommandLine.h"

#include <glog/logging.h>

#include <algorithm>
#include <iostream>
#include <utility>

namespace Kelstra::Tandrel::Tools {

namespace {

using Clock = std::chrono::steady_clock;
using Peer::LinkState;
using Status = Peer::Outcome::Status;

constexpr int failed = 1;
constexpr int timedOut = CommandLine::timedOut;
// How the client's NotConnected reason tells a connection that dropped while the call was in flight
// from one the router did not know.
constexpr const char * droppedInFlight = "dropped while the call was in flight";

bool Ends(LinkState state)
{
    switch (state)
    {
    case LinkState::Connecting:
    case LinkState::Ready:
    case LinkState::Down:
        return false;
    case LinkState::VersionsRefused:
    case LinkState::NameInUse:
    case LinkState::TooManyMembers:
    case LinkState::NameNotAllowed:
    case LinkState::Unreachable:
    case LinkState::HandshakeFailed:
    case LinkState::KeyRefused:
        return true;
    }
    return true;
}

// Until the client is a member, or refused, or its connection failed, or the deadline passed.
// WaitUntilReady tells only of a membership; the rest shows in the state, looked at every few ms.
void AwaitHello(const Peer::Client & client, Clock::time_point deadline)
{
    while (!client.WaitUntilReady(std::min(deadline, Clock::now() + std::chrono::milliseconds(10))))
        if (Ends(client.GetState()) || Clock::now() >= deadline)
            return;
}

// The peer library names its settings where the command has options.
std::string InTheCommandsWords(std::string reason)
{
    const std::pair<const char *, const char *> words[] = {
        {"Settings::certificate and routerKey", "--curve-secret and --router-key"},
        {"Settings::routerKey", "--router-key"},
        {"Settings::certificate", "--curve-secret"},
    };
    for (const auto & [setting, option] : words)
        for (std::string::size_type at = reason.find(setting); at != std::string::npos; at = reason.find(setting, at))
            reason.replace(at, std::string(setting).size(), option);
    return reason;
}

} // namespace

int ClientCommand::Run(const Settings & settings, const Request & request)
{
    // A peer's warnings (a lost connection, a failed try) are the router's or the log's business;
    // the command says what ended its request itself.
    FLAGS_minloglevel = settings.verbose ? google::GLOG_INFO : google::GLOG_FATAL;
    const std::string prefix = "tandrel " + settings.command + ": ";
    const Peer::Settings & peer = settings.peer;
    const Clock::time_point deadline = Clock::now() + settings.timeout;
    try
    {
        const Peer::Client client(peer);
        AwaitHello(client, deadline);
        const bool member = client.GetState() == LinkState::Ready;
        const Peer::Outcome outcome = request(client, Peer::CallOptions(deadline).FailFast());
        switch (outcome.status)
        {
        case Status::Result:
            return 0;
        case Status::ErrorAnswer:
            std::cerr << outcome.code << (outcome.reason.empty() ? "" : ": " + outcome.reason) << '\n';
            return failed;
        case Status::VersionsRefused:
        case Status::NameInUse:
        case Status::TooManyMembers:
        case Status::NameNotAllowed:
        case Status::TooManyCalls:
            std::cerr << prefix << outcome.ToString() << '\n';
            return failed;
        case Status::Unreachable:
        case Status::HandshakeFailed:
        case Status::KeyRefused:
            std::cerr << prefix << InTheCommandsWords(outcome.reason) << '\n';
            return timedOut;
        case Status::NotConnected:
            // A text longer than the socket takes closes the connection as it comes (ZMQ_MAXMSGSIZE), and
            // the router, still there, takes the client back at once; a router that went does not (one
            // restarted within a second of the call would look the same).
            if (member && outcome.reason.find(droppedInFlight) != std::string::npos &&
                client.WaitUntilReady(std::min(deadline, Clock::now() + 2 * peer.checkInterval)))
            {
                std::cerr << prefix << "the answer is longer than --max-task-size (" << peer.maxTaskSize
                          << " bytes): the connection closed as it came, and the router took this command back at "
                             "once; raise --max-task-size, up to the router's own\n";
                return failed;
            }
            std::cerr << prefix << outcome.ToString() << " (" << peer.routerName << " at " << peer.routerEndpoint
                      << ")\n";
            return timedOut;
        case Status::DeadlinePassed:
            if (member)
                std::cerr << prefix << "no answer from " << settings.target << " within " << settings.timeout.count()
                          << " ms\n";
            else
                std::cerr << prefix << peer.routerName << " at " << peer.routerEndpoint << " did not answer within "
                          << settings.timeout.count() << " ms\n";
            return timedOut;
        }
        return failed;
    }
    catch (const std::exception & error)
    {
        std::cerr << prefix << error.what() << '\n';
        return failed;
    }
}

} // namespace Kelstra::Tandrel::Tools
