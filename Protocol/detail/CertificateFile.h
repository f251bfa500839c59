#pragma once

#include <string>

namespace Kelstra::Tandrel::Protocol {

// The file side of a certificate, where the systems differ: who may read a secret one is its file
// mode on POSIX and its access control list on Windows. Each throws CertificateError naming the path.

// The whole text of the regular file at path, at most 64 KiB. A secret one must be its owner's alone:
// on POSIX no group or other bit set, on Windows no access rule for anyone but the owner, the system
// and the administrators (who may read anything anyway).
std::string ReadCertificateFile(const std::string & path, bool secret);
// Creates path holding text, never replacing a file: a secret one its owner's alone (mode 0600, or
// an access control list of the owner only that inherits nothing), a public one readable by all.
void WriteCertificateFile(const std::string & path, const std::string & text, bool secret);
// Removes a file that WriteCertificateFile made, whose pair could not be written.
void RemoveCertificateFile(const std::string & path);

} // namespace Kelstra::Tandrel::Protocol
