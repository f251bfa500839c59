#include "Core/DataError.h"

namespace Kelstra::Core {

DataError::DataError(const std::string & message)
    : std::runtime_error(message)
{
}

// Defined here so that the class's type information lives in (and is exported from) the library.
DataError::~DataError() = default;

} // namespace Kelstra::Core
