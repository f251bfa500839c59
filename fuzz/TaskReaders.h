#pragma once

#include "IPC/Task/Task.h"
#include "Protocol/detail/ReceivedTask.h"

#include <string>

namespace FuzzSupport {

// What every reader of the task returns, or the error with which it refuses, as one text: two tasks
// with the same text look the same to every caller. Values are length-prefixed, so no two different
// results share a text.
std::string DescribeTask(const Kelstra::Tandrel::Task & task);

// Every field of a received task but its text, in the same way: two that read alike have the same text.
std::string DescribeReceivedTask(const Kelstra::Tandrel::Protocol::ReceivedTask & task);

} // namespace FuzzSupport
