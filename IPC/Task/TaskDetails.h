#pragma once

#include "Core/Export.h"

namespace Kelstra::Tandrel::TaskDetails {

enum Type : int
{
    ConnectionCheck = 1,
    Hello = 2,
    RequestMembers = 3,
    RouterOnline = 4,
    QueryResult = 5,
};

// The display name of a kind; "Unknown" for every number outside 1 to 5.
TANDREL_EXPORT const char * TypeName(Type type) noexcept;

} // namespace Kelstra::Tandrel::TaskDetails
