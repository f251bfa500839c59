#pragma once

#include "CallData.h"
#include "ReadBack.h"

#include "IPC/Task/Task.h"

#include <cstddef>

// The round trip of a call through the library: the task built, written, rebuilt and read.
namespace Kelstra::Tandrel::Bench::TandrelTask {

Task Build(const CallData & data);
ReadBack Read(const Task & received, const CallData & data, std::size_t jsonBytes);
ReadBack RoundTrip(const CallData & data);

} // namespace Kelstra::Tandrel::Bench::TandrelTask
