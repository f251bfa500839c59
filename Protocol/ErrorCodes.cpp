#include "Protocol/ErrorCodes.h"

#include <algorithm>

namespace Kelstra::Tandrel::Protocol::ErrorCodes {

// Made when the library is loaded, after the core library whose constants it reads.
const std::array<std::string_view, 14> libraryCodes = {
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

bool IsLibraryCode(std::string_view code) noexcept
{
    return std::find(libraryCodes.begin(), libraryCodes.end(), code) != libraryCodes.end();
}

} // namespace Kelstra::Tandrel::Protocol::ErrorCodes
