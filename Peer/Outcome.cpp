#include "Peer/Outcome.h"

#include "IPC/Version/detail/VersionListText.h"

namespace Kelstra::Tandrel::Peer {

const char * StatusName(Outcome::Status status) noexcept
{
    switch (status)
    {
    case Outcome::Status::Result:
        return "result";
    case Outcome::Status::ErrorAnswer:
        return "error answer";
    case Outcome::Status::DeadlinePassed:
        return "deadline passed";
    case Outcome::Status::NotConnected:
        return "not connected";
    case Outcome::Status::VersionsRefused:
        return "versions refused";
    case Outcome::Status::NameInUse:
        return "name in use";
    case Outcome::Status::TooManyMembers:
        return "too many members";
    case Outcome::Status::NameNotAllowed:
        return "name not allowed";
    case Outcome::Status::Unreachable:
        return "unreachable";
    case Outcome::Status::HandshakeFailed:
        return "handshake failed";
    case Outcome::Status::KeyRefused:
        return "key refused";
    case Outcome::Status::TooManyCalls:
        return "too many calls";
    }
    return "unknown";
}

std::string Outcome::ToString() const
{
    std::string text = StatusName(status);
    if (!code.empty())
        text += " " + code;
    if (!reason.empty())
        text += ": " + reason;
    // Only a Result lists its values; what an error answer carried in results is left out here.
    if (status == Status::Result)
    {
        text += ":";
        // Stops at the shorter list, so a value without a type is not shown; with no pairs the
        // text is "result:".
        for (std::size_t i = 0; i < results.values.size() && i < results.types.size(); ++i)
            text += " " + results.types[i] + "=" + results.values[i];
    }
    if (!routerVersions.empty())
    {
        text += " (the router supports " + VersionListText::Join(routerVersions) + ")";
    }
    return text;
}

} // namespace Kelstra::Tandrel::Peer
