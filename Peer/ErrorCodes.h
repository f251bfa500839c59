#pragma once

#include <array>
#include <string_view>

// The error codes that travel as the error text of an answer (an Outcome's code). The router's and
// the core library's codes are repeated here so that a program needs no other header to compare them.
namespace Kelstra::Tandrel::Peer::ErrorCodes {

// The target is not a member of the router (the router answers).
inline constexpr std::string_view taskNotFound = "task_not_found";
// The call's version is not among those the target announced (the router answers).
inline constexpr std::string_view versionUnsupportedByTarget = "version_unsupported_by_target";
// The router could not queue the call for its target (the router answers).
inline constexpr std::string_view socketSendingFailed = "socket_sending_failed";
// A task sent under another name than the connection's own (the router answers; this library always
// sends under its own name, so a client meets it only when two programs share a connection).
inline constexpr std::string_view senderMismatch = "sender_mismatch";
// Hello refusals: no common version, the name is held by another live connection, the router holds
// as many members as it takes, the peer's key may not register the name (a CURVE router).
inline constexpr std::string_view routerVersionUnsupported = "router_version_unsupported";
inline constexpr std::string_view nameInUse = "name_in_use";
inline constexpr std::string_view tooManyMembers = "too_many_members";
inline constexpr std::string_view nameNotAllowed = "name_not_allowed";
// A Status asked of the router sooner than its rate allows; the reason says when to ask again (the
// router answers).
inline constexpr std::string_view rateLimited = "rate_limited";
// The list of members is longer than the longest task text the router takes (its --max-task-size),
// which is also what peers take by default (the router answers a RequestMembers so).
inline constexpr std::string_view answerTooLarge = "answer_too_large";
// The handler threw; the reason is the exception's message (a service answers).
inline constexpr std::string_view invocationFailed = "invocation_failed";
// The call's arguments do not fit the typed handler: another count, another type name, or a value
// that does not convert (a service answers; the reason says which argument and why).
inline constexpr std::string_view invalidArguments = "invalid_arguments";
// The service is stopping: it took the call but will not run it (a service answers; the call did not
// run, so sending it again cannot run it twice).
inline constexpr std::string_view serviceStopping = "service_stopping";
// The instance of a group that held the call was lost (its connection closed, it fell silent or was
// dropped) before it answered (the router answers at once; the call may have run, so it is not sent
// again by itself).
inline constexpr std::string_view targetLost = "target_lost";

// Every code above: the library's and the router's own, which include the core library's five
// (Task::s_...Error). An application's ErrorAnswer takes none of them. A code added above goes here
// too (a test reads this header and checks that it did).
inline constexpr std::array<std::string_view, 14> libraryCodes = {
    taskNotFound,
    versionUnsupportedByTarget,
    socketSendingFailed,
    senderMismatch,
    routerVersionUnsupported,
    nameInUse,
    tooManyMembers,
    nameNotAllowed,
    rateLimited,
    answerTooLarge,
    invocationFailed,
    invalidArguments,
    serviceStopping,
    targetLost,
};

// Whether code is one of libraryCodes.
constexpr bool IsLibraryCode(std::string_view code) noexcept
{
    for (const std::string_view own : libraryCodes)
        if (own == code)
            return true;
    return false;
}

} // namespace Kelstra::Tandrel::Peer::ErrorCodes
