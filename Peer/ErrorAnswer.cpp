#include "Peer/ErrorAnswer.h"

#include "Peer/ErrorCodes.h"
#include "Peer/LogText.h"

#include <stdexcept>
#include <utility>

namespace Kelstra::Tandrel::Peer {

namespace {

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [a-z][a-z0-9]*(_[a-z0-9]+)*: a lowercase letter first, no underscore at the end nor two in a row.
bool IsSnakeCase(const std::string & code)
{
    if (code.empty() || !IsLower(code.front()) || code.back() == '_')
        return false;
    for (std::size_t at = 1; at < code.size(); ++at)
        if (!IsLower(code[at]) && !IsDigit(code[at]) && (code[at] != '_' || code[at - 1] == '_'))
            return false;
    return true;
}

[[noreturn]] void Refuse(const std::string & code, const std::string & why)
{
    throw std::invalid_argument("ErrorAnswer: error code '" + LogText(code, ErrorAnswer::maxCodeSize) + "' " + why);
}

const std::string & Checked(const std::string & code)
{
    if (code.size() > ErrorAnswer::maxCodeSize)
        Refuse(code, "is longer than " + std::to_string(ErrorAnswer::maxCodeSize) + " bytes");
    if (!IsSnakeCase(code))
        Refuse(code,
               "is not lower snake case: a lowercase letter, then lowercase letters and digits with single "
               "underscores between them, such as out_of_stock");
    if (ErrorCodes::IsLibraryCode(code))
        Refuse(code,
               "is one of the library's own codes (Peer/ErrorCodes.h): an application's error answer needs a "
               "code of its own");
    return code;
}

} // namespace

struct ErrorAnswer::Parts
{
    std::string code;
    std::string reason;
};

ErrorAnswer::ErrorAnswer(std::string code, std::string reason)
    : std::runtime_error(Checked(code) + ": " + reason)
    , m_parts(std::make_shared<const Parts>(Parts{std::move(code), std::move(reason)}))
{
}

// Defined here so that the type information has one home, in the library.
ErrorAnswer::~ErrorAnswer() = default;

const std::string & ErrorAnswer::Code() const noexcept { return m_parts->code; }

const std::string & ErrorAnswer::Reason() const noexcept { return m_parts->reason; }

} // namespace Kelstra::Tandrel::Peer
