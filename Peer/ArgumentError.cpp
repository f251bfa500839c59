#include "Peer/ArgumentError.h"

namespace Kelstra::Tandrel::Peer {

ArgumentError::ArgumentError(const std::string & message)
    : std::invalid_argument(message)
{
}

// Defined here so that the type information has one home, in the library.
ArgumentError::~ArgumentError() = default;

} // namespace Kelstra::Tandrel::Peer
