#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Tools {

// A program run as a child process. The child dies with the thread that started it (so a crashed
// parent leaves no router behind), starts with no signal blocked, and is killed and reaped when this
// object goes while it still runs. On Windows the child dies with the parent process (a job object),
// and has a console process group of its own, so that Signal can send it Ctrl+Break alone.
class ChildProcess
{
public:
    // Files for the child's standard streams; an empty name keeps the parent's stream.
    struct Streams
    {
        std::string input;
        std::string output;
        std::string error;
    };

    // Throws std::system_error when the process cannot be made. A program that cannot be executed
    // gives a child that exits with 127.
    ChildProcess(const std::string & program, const std::vector<std::string> & arguments, const Streams & streams = {});
    ~ChildProcess();

    ChildProcess(const ChildProcess &) = delete;
    ChildProcess & operator=(const ChildProcess &) = delete;

    // The status WaitFor gives once Kill ended the child: 128 plus SIGKILL's number, on Windows too.
    static constexpr int killedStatus = 128 + 9;

    pid_t GetPid() const noexcept { return m_pid; }
    // Sends signal while the child has not been reaped. On Windows, which has no signals between
    // processes, SIGTERM is sent as Ctrl+Break (which the peer library's StopSignals takes for SIGTERM)
    // and any other signal throws std::invalid_argument; std::system_error when it cannot be sent.
    void Signal(int signal);
    // Ends the child at once (SIGKILL; TerminateProcess on Windows) while it has not been reaped.
    void Kill();
    // The exit status (the exit code, or 128 plus the number of the signal that ended it), or nothing
    // when the child still runs after timeout.
    std::optional<int> WaitFor(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
#if defined(_WIN32)
    // The process's and its job's handles.
    void * m_process = nullptr;
    void * m_job = nullptr;
#endif
    std::optional<int> m_status;
};

} // namespace Kelstra::Tandrel::Tools
