#pragma once

#include "Protocol/CertificateError.h"

namespace Kelstra::Tandrel::Peer {

// Protocol::CertificateError (Protocol/CertificateError.h), under the peer library's name.
using Protocol::CertificateError;

} // namespace Kelstra::Tandrel::Peer
