#pragma once

#include "Peer/Export.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace Kelstra::Tandrel::Peer {

// An application's error answer: a handler throws it, and the Service answers the call with the error
// flag, Code as the error text (a caller's Outcome::code) and Reason as the one "string" value (its
// Outcome::reason); what() is "code: reason".
//
//     throw ErrorAnswer("out_of_stock", "only 3 left of " + sku);
//
// The code is the application's own, for callers to compare: the constructor throws
// std::invalid_argument, saying why, when it is not lower snake case (a lowercase letter, then
// lowercase letters and digits with single underscores between them: [a-z][a-z0-9]*(_[a-z0-9]+)*),
// is longer than maxCodeSize bytes, or is one of the library's and the router's own codes
// (ErrorCodes::IsLibraryCode), so that a caller never takes an application's answer for the
// library's. The reason is any text. Copies share the code and the reason and do not throw.
class TANDREL_PEER_EXPORT ErrorAnswer : public std::runtime_error
{
public:
    static constexpr std::size_t maxCodeSize = 64;

    ErrorAnswer(std::string code, std::string reason);
    ~ErrorAnswer() override;

    const std::string & Code() const noexcept;
    const std::string & Reason() const noexcept;

private:
    struct Parts;
    std::shared_ptr<const Parts> m_parts;
};

} // namespace Kelstra::Tandrel::Peer
