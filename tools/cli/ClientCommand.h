#pragma once

#include "Peer/CallOptions.h"
#include "Peer/Client.h"
#include "Peer/Outcome.h"
#include "Peer/Settings.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace Kelstra::Tandrel::Tools {

// One request of `tandrel call`, `members` or `status` through a client of its own. It waits for
// the Hello's answer, or a refusal, or the connection's failure (nothing listens at the endpoint, a
// failed handshake, a refused key), so that these end at once with their cause; then asks once,
// failing fast, so that a target that is not a member is an answer at once. What went wrong is one
// line on standard error, and the outcome is the exit status; a result is the request's to print.
class ClientCommand
{
public:
    using Request = std::function<Peer::Outcome(const Peer::Client &, const Peer::CallOptions &)>;

    struct Settings
    {
        // "call", "members" or "status", for the messages.
        std::string command;
        Peer::Settings peer;
        std::chrono::milliseconds timeout{5000};
        // Whom the request asks, for "no answer from TARGET".
        std::string target;
        // The peer library's log on standard error; without it the command's own lines only.
        bool verbose = false;
    };

    // The exit status: 0 on a result, 1 on an error answer, a refused Hello or an answer longer than
    // Settings::maxTaskSize, 2 when the router could not be reached or did not answer in time.
    static int Run(const Settings & settings, const Request & request);
};

} // namespace Kelstra::Tandrel::Tools
