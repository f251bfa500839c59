#pragma once

#include "Protocol/Export.h"

#include <string>
#include <vector>

namespace Kelstra::Tandrel::Protocol {

// A CURVE key pair, or a public key alone, with the member names it may register: the certificate
// files that ZeroMQ's own tools read and write (czmq's zcert, pyzmq's zmq.auth). A pair is two files,
// the public NAME.key and the secret NAME.key_secret, each a ZPL text:
//
//     metadata
//         name = "worker backup"
//     curve
//         public-key = "<40 characters of Z85>"
//         secret-key = "<40 characters of Z85>"      (the secret file only)
//
// The names are those of the metadata's `name`, separated by spaces. Keys are Z85 texts of 40
// characters. A plain value: copy it freely; no member touches a file but the static readers and Write.
class TANDREL_PROTOCOL_EXPORT Certificate
{
public:
    // A new key pair (libzmq's zmq_curve_keypair) for names, each a non-empty text of printable
    // characters without spaces or quotes; throws std::invalid_argument naming one that is not.
    static Certificate Generate(const std::vector<std::string> & names);
    // Reads a public certificate. Throws CertificateError, naming the file, when it cannot be read, is
    // not a regular file (a FIFO, directory, socket or device, refused without waiting on it), is larger
    // than 64 KiB, is malformed or truncated, or holds a secret key (a public certificate is handed to
    // others).
    static Certificate ReadPublic(const std::string & path);
    // Reads a secret certificate, checking that its secret key belongs to its public key. Throws
    // CertificateError as ReadPublic does, also when group or others may use the file (chmod 600).
    static Certificate ReadSecret(const std::string & path);
    // Whether text is a CURVE key as certificates hold it: 40 characters of Z85.
    static bool IsKey(const std::string & text);
    // The secret file of a public one: the same path with "_secret" appended.
    static std::string SecretPath(const std::string & publicPath);

    // Writes the public certificate to publicPath and the secret one to SecretPath(publicPath), mode
    // 0600, never replacing a file that exists. Throws CertificateError naming the file that could not
    // be written (then neither is left behind), and std::logic_error when this holds no secret key.
    void Write(const std::string & publicPath) const;

    const std::string & PublicKey() const noexcept { return m_publicKey; }
    // Empty for a public certificate.
    const std::string & SecretKey() const noexcept { return m_secretKey; }
    bool HasSecret() const noexcept { return !m_secretKey.empty(); }
    const std::vector<std::string> & Names() const noexcept { return m_names; }

private:
    Certificate() = default;

    std::string m_publicKey;
    std::string m_secretKey;
    std::vector<std::string> m_names;
};

} // namespace Kelstra::Tandrel::Protocol
