#include "Protocol/TaskCheck.h"

#include "Protocol/detail/ReceivedTask.h"

namespace Kelstra::Tandrel::Protocol {

Task TaskCheck::Parse(const std::string & text, const Limits & limits)
{
    // The check reads every field; a text it takes is a task whose readers do not throw.
    ReceivedTask::Read(text, limits);
    return Task(text);
}

} // namespace Kelstra::Tandrel::Protocol
