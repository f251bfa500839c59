/*
 * Renders a signature as one line, joining each list of type names with commas.
 */
#include "Peer/Signature.h"

namespace Kelstra::Tandrel::Peer {

namespace {

std::string Join(const std::vector<std::string> & names)
{
    std::string text;
    // No comma while text is empty, so {"", "int"} gives "int".
    for (const std::string & name : names)
        text += (text.empty() ? "" : ",") + name;
    return text;
}

} // namespace

std::string Signature::Describe(const std::string & function) const
{
    return function + "(" + Join(parameters) + ")->(" + Join(results) + ")";
}

} // namespace Kelstra::Tandrel::Peer
