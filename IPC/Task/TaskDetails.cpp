/*
 * Maps a task kind to a string literal, so the caller frees nothing; a kind added to the enum
 * reads "Unknown" until it gets a case here.
 */
#include "IPC/Task/TaskDetails.h"

namespace Kelstra::Tandrel::TaskDetails {

const char * TypeName(Type type) noexcept
{
    switch (type)
    {
    case ConnectionCheck:
        return "ConnectionCheck";
    case Hello:
        return "Hello";
    case RequestMembers:
        return "RequestMembers";
    case RouterOnline:
        return "RouterOnline";
    case QueryResult:
        return "QueryResult";
    }
    return "Unknown";
}

} // namespace Kelstra::Tandrel::TaskDetails
