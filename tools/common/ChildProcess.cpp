/*
 * Starts a program with fork and exec, and follows it until it has been reaped. The constructor
 * prepares the arguments before the fork, and the child then sets its signal mask, its tie to the
 * parent and its streams before it becomes the program. m_status is set once WaitFor has reaped
 * the child, and from then on the process id is no longer used, because the system may give it to
 * another process.
 */
#include "common/ChildProcess.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

namespace Kelstra::Tandrel::Tools {

namespace {

// Runs in the child between fork and exec: only async-signal-safe calls.
void Redirect(const std::string & path, int fd, int flags)
{
    if (path.empty())
        return;
    const int opened = ::open(path.c_str(), flags, 0644);
    if (opened < 0 || ::dup2(opened, fd) < 0)
        ::_exit(127);
    ::close(opened);
}

} // namespace

ChildProcess::ChildProcess(const std::string & program, const std::vector<std::string> & arguments,
                           const Streams & streams)
{
    // execv wants writable, null-terminated strings, so the words are copied and argv points into
    // the copies; words must not change after that. This is done before the fork because
    // allocating memory in the child is not async-signal-safe.
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string & word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::system_error(errno, std::generic_category(), "ChildProcess: fork");
    if (m_pid == 0)
    {
        // A signal mask survives both fork and exec, so signals blocked in the parent would stay
        // blocked in the program.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The death signal covers a parent that ends after this call. Comparing the parent's id
        // with the one taken before the fork catches a parent that ended earlier.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        Redirect(streams.input, STDIN_FILENO, O_RDONLY);
        Redirect(streams.output, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
        Redirect(streams.error, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    if (!m_status)
    {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        // A signal handled by this process can interrupt the wait, which is then repeated so that
        // no zombie stays behind.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
}

void ChildProcess::Signal(int signal)
{
    if (!m_status)
        ::kill(m_pid, signal);
}

void ChildProcess::Kill()
{
    // The header spells the number as 9; this stops the build if SIGKILL differs.
    static_assert(killedStatus == 128 + SIGKILL);
    Signal(SIGKILL);
}

std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A status once stored is returned at once by later calls. Otherwise the child is polled about
    // every 5 ms, and at least once even with a timeout of zero.
    while (!m_status)
    {
        int status = 0;
        const pid_t reaped = ::waitpid(m_pid, &status, WNOHANG);
        // An exit code of 3 gives 3, and an end by SIGTERM (15) gives 143. While the child still
        // runs, WNOHANG makes waitpid return 0, which leads on to the deadline test.
        if (reaped == m_pid)
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else if (reaped < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "ChildProcess: waitpid");
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_status;
}

} // namespace Kelstra::Tandrel::Tools
