#pragma once

#include "Protocol/Export.h"

#include <stdexcept>
#include <string>

namespace Kelstra::Tandrel::Protocol {

// A certificate file that cannot be used: it cannot be opened or written, it is malformed, truncated
// or changed, or a secret one is open to others. The message names the file, and the line where the
// reader stopped when there is one.
class TANDREL_PROTOCOL_EXPORT CertificateError : public std::runtime_error
{
public:
    explicit CertificateError(const std::string & message);
    ~CertificateError() override;
};

} // namespace Kelstra::Tandrel::Protocol
