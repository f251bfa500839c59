/*
 * Prints a transport through its stream operator and draws every endpoint from one maker, built on
 * first use.
 */
#include "Endpoints.h"

#include <sstream>

namespace Kelstra::Tandrel::Bench::Endpoints {

std::string Name(Transport transport)
{
    std::ostringstream name;
    name << transport;
    return name.str();
}

std::string Make(Transport transport)
{
    static TestEndpoints endpoints;
    return endpoints.Make(transport);
}

} // namespace Kelstra::Tandrel::Bench::Endpoints
