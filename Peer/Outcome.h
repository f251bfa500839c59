#pragma once

#include "IPC/Version/ApiVersion.h"
#include "Peer/Export.h"
#include "Peer/Values.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Peer {

// How one call ended. Exactly one status; the fields that status does not name stay empty. A plain
// value: copy it freely.
struct TANDREL_PEER_EXPORT Outcome
{
    enum class Status
    {
        // The target answered; results holds what it returned.
        Result,
        // An error answer, from the target or from the router: code is its error text (see
        // ErrorCodes), reason the explanation it carried, if any (the message of the exception a
        // handler threw, for instance); results holds what the answer carried.
        ErrorAnswer,
        // No answer before the deadline; an answer that comes later is dropped and counted. A call that
        // waited for ready and was never sent ends instead with the link's last connection failure
        // (Unreachable, HandshakeFailed, KeyRefused) when there is one.
        DeadlinePassed,
        // No connection to the router took the call (fail-fast calls only), or the connection dropped
        // while it was in flight, or the router did not know this client; reason says which.
        NotConnected,
        // The router refused this client's Hello: code is the router's error text, and for
        // VersionsRefused routerVersions holds the versions the router supports.
        VersionsRefused,
        NameInUse,
        TooManyMembers,
        NameNotAllowed,
        // The link's last try to connect failed (see LinkState): at once for a fail-fast call, and at
        // the deadline for a call that waited for ready and was never sent. reason names the
        // endpoint, the likely cause and what to do ("connection refused by tcp://127.0.0.1:7410:
        // nothing listens there (is `tandrel router` running?)"), and for a call that waited says so.
        // Nothing accepted the connection.
        Unreachable,
        // The ZeroMQ handshake failed: a plain peer and a CURVE router or the other way round, a wrong
        // router key, or a listener that is not a Tandrel router.
        HandshakeFailed,
        // The router refused this client's key: it is not on the router's allow-list.
        KeyRefused,
        // The client had Settings::maxCallsInFlight calls in flight already: this one ended at once,
        // never sent. reason names the setting.
        TooManyCalls,
    };

    Status status = Status::DeadlinePassed;
    std::string code;
    std::string reason;
    Values results;
    std::vector<ApiVersion> routerVersions;

    bool IsResult() const noexcept { return status == Status::Result; }
    explicit operator bool() const noexcept { return IsResult(); }

    // Result index as Value. Throws std::logic_error (with ToString) when this is not a Result, and
    // std::invalid_argument as Values::Get does.
    template <typename Value>
    Value Get(std::size_t index = 0) const
    {
        if (!IsResult())
            throw std::logic_error("not a result: " + ToString());
        return results.Get<Value>(index);
    }

    // One line: "result: int=42", "error answer invocation_failed: Fail always fails",
    // "deadline passed: ...", "versions refused by the router, which supports 2.0.0.0_x", ...
    std::string ToString() const;
};

// "result", "error answer", "deadline passed", "not connected", "versions refused", "name in use",
// "too many members", "name not allowed", "unreachable", "handshake failed", "key refused",
// "too many calls".
TANDREL_PEER_EXPORT const char * StatusName(Outcome::Status status) noexcept;

} // namespace Kelstra::Tandrel::Peer
