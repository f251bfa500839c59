#pragma once

#include "Core/Export.h"

#include <stdexcept>
#include <string>

namespace Kelstra::Core {

// Raised by the value tree and the JSON serializer: a conversion to the wrong kind, or malformed text.
class TANDREL_EXPORT DataError : public std::runtime_error
{
public:
    explicit DataError(const std::string & message);
    ~DataError() override;
};

} // namespace Kelstra::Core
