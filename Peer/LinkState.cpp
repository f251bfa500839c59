#include "Peer/LinkState.h"

namespace Kelstra::Tandrel::Peer {

const char * LinkStateName(LinkState state) noexcept
{
    switch (state)
    {
    case LinkState::Connecting:
        return "connecting";
    case LinkState::Ready:
        return "ready";
    case LinkState::Down:
        return "down";
    case LinkState::VersionsRefused:
        return "versions refused";
    case LinkState::NameInUse:
        return "name in use";
    case LinkState::TooManyMembers:
        return "too many members";
    case LinkState::NameNotAllowed:
        return "name not allowed";
    case LinkState::Unreachable:
        return "unreachable";
    case LinkState::HandshakeFailed:
        return "handshake failed";
    case LinkState::KeyRefused:
        return "key refused";
    }
    return "unknown";
}

} // namespace Kelstra::Tandrel::Peer
