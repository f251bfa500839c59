#pragma once

#include "Peer/Export.h"

#include <stdexcept>
#include <string>

namespace Kelstra::Tandrel::Peer {

// The arguments of a call do not fit the handler: thrown by a typed handler before its function runs
// (or by a raw handler that checks its own), and answered by the Service with the error code
// ErrorCodes::invalidArguments and the message as reason.
class TANDREL_PEER_EXPORT ArgumentError : public std::invalid_argument
{
public:
    explicit ArgumentError(const std::string & message);
    ~ArgumentError() override;
};

} // namespace Kelstra::Tandrel::Peer
