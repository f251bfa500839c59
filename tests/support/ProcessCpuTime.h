#pragma once

#include <sys/types.h>

#include <chrono>

// The CPU time, user and system, that the process pid has used so far, read from /proc in clock
// ticks. Throws std::runtime_error when the process is gone.
std::chrono::nanoseconds ProcessCpuTime(pid_t pid);
