#pragma once

#include "IPC/Task/Task.h"
#include "Protocol/Export.h"

#include <array>
#include <string>
#include <string_view>

// The error codes that travel as the error text of an answer (an Outcome's code), each defined once:
// the core library's five are Task's own constants (Task::s_...Error), which these name; the others
// are the protocol's, sent by the router and by the peer library's services.
namespace Kelstra::Tandrel::Protocol::ErrorCodes {

// The target is not a member of the router (the router answers).
inline const std::string & taskNotFound = Task::s_taskNotFoundError;
// The call's version is not among those the target announced (the router answers).
inline const std::string & versionUnsupportedByTarget = Task::s_incorrectVersionError;
// The router could not queue the call for its target (the router answers).
inline const std::string & socketSendingFailed = Task::s_socketSendingError;
// A task sent under another name than the connection's own (the router answers; the peer library
// always sends under its own name, so a client meets it only when two programs share a connection).
inline constexpr std::string_view senderMismatch = "sender_mismatch";
// Hello refusals: no common version, the name is held by another live connection, the router holds
// as many members as it takes, the peer's key may not register the name (a CURVE router).
inline const std::string & routerVersionUnsupported = Task::s_incorrectRouterVersionError;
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
inline const std::string & invocationFailed = Task::s_invokationFailedError;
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

// Every code above, in this order. An application's ErrorAnswer takes none of them. A code added above
// goes here too (a test reads this header and checks that it did).
TANDREL_PROTOCOL_EXPORT extern const std::array<std::string_view, 14> libraryCodes;

// Whether code is one of libraryCodes.
TANDREL_PROTOCOL_EXPORT bool IsLibraryCode(std::string_view code) noexcept;

} // namespace Kelstra::Tandrel::Protocol::ErrorCodes
