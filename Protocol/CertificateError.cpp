#include "Protocol/CertificateError.h"

namespace Kelstra::Tandrel::Protocol {

CertificateError::CertificateError(const std::string & message)
    : std::runtime_error(message)
{
}

// Defined here so that the type information has one home, in the library.
CertificateError::~CertificateError() = default;

} // namespace Kelstra::Tandrel::Protocol
