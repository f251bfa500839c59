// ChildProcess on Windows: CreateProcessW in a job object of its own that kills the child when the
// job's last handle closes, which the parent holds alone, so that a crashed parent leaves no router
// behind. CMake compiles it there only; the guard leaves it empty for the tools that read every source.
#if defined(_WIN32)
#include "common/ChildProcess.h"

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Kelstra::Tandrel::Tools {

namespace {

[[noreturn]] void Fail(const char * what)
{
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

std::wstring Wide(const std::string & text)
{
    if (text.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    if (size == 0 ||
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size) != size)
        throw std::invalid_argument("ChildProcess: '" + text + "' is not UTF-8");
    return wide;
}

// One word of a command line as the C runtime splits it again: in quotes, with the backslashes before
// a quote doubled.
void AppendWord(std::wstring & line, const std::wstring & word)
{
    if (!line.empty())
        line += L' ';
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t character : word)
    {
        if (character == L'\\')
        {
            ++backslashes;
            continue;
        }
        line.append(character == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += character;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

struct HandleCloser
{
    void operator()(void * handle) const noexcept { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// An inheritable handle for one of the child's standard streams: the named file, or else a copy of
// the parent's stream (none when the parent has none).
Handle StreamHandle(const std::string & path, DWORD parentStream, bool output)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!path.empty())
    {
        void * file = ::CreateFileW(Wide(path).c_str(), output ? GENERIC_WRITE : GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                                    output ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            Fail("ChildProcess: CreateFileW");
        return Handle(file);
    }
    void * parent = ::GetStdHandle(parentStream);
    void * copy = nullptr;
    if (parent == nullptr || parent == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), parent, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return Handle();
    return Handle(copy);
}

Handle KillingJob()
{
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job)
        Fail("ChildProcess: CreateJobObjectW");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        Fail("ChildProcess: SetInformationJobObject");
    return job;
}

} // namespace

ChildProcess::ChildProcess(const std::string & program, const std::vector<std::string> & arguments,
                           const Streams & streams)
{
    std::wstring line;
    AppendWord(line, Wide(program));
    for (const std::string & argument : arguments)
        AppendWord(line, Wide(argument));

    const Handle input = StreamHandle(streams.input, STD_INPUT_HANDLE, false);
    const Handle output = StreamHandle(streams.output, STD_OUTPUT_HANDLE, true);
    const Handle error = StreamHandle(streams.error, STD_ERROR_HANDLE, true);
    // The child inherits these three handles and no other: not those that another thread is making
    // for a child of its own at the same time.
    std::vector<void *> inherited;
    for (const Handle * handle : {&input, &output, &error})
        if (*handle)
            inherited.push_back(handle->get());
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributeBytes(size);
    auto * attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBytes.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        Fail("ChildProcess: InitializeProcThreadAttributeList");
    const std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, void (*)(LPPROC_THREAD_ATTRIBUTE_LIST)> deleteAttributes(
        attributes, ::DeleteProcThreadAttributeList);
    if (!inherited.empty() &&
        !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(void *), nullptr, nullptr))
        Fail("ChildProcess: UpdateProcThreadAttribute");

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = error.get();
    startup.lpAttributeList = attributes;

    Handle job = KillingJob();
    PROCESS_INFORMATION process{};
    // Suspended until it is in the job, so that nothing it starts escapes the job.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, !inherited.empty(),
                          CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                          &startup.StartupInfo, &process))
    {
        const DWORD failure = ::GetLastError();
        if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND || failure == ERROR_BAD_EXE_FORMAT ||
            failure == ERROR_ACCESS_DENIED)
        {
            m_status = 127;
            return;
        }
        ::SetLastError(failure);
        Fail("ChildProcess: CreateProcessW");
    }
    Handle thread(process.hThread);
    Handle child(process.hProcess);
    if (!::AssignProcessToJobObject(job.get(), child.get()))
    {
        const DWORD failure = ::GetLastError();
        ::TerminateProcess(child.get(), static_cast<UINT>(killedStatus));
        ::SetLastError(failure);
        Fail("ChildProcess: AssignProcessToJobObject");
    }
    ::ResumeThread(thread.get());
    m_pid = static_cast<pid_t>(process.dwProcessId);
    m_process = child.release();
    m_job = job.release();
}

ChildProcess::~ChildProcess()
{
    if (m_process == nullptr)
        return;
    if (!m_status)
    {
        ::TerminateProcess(m_process, static_cast<UINT>(killedStatus));
        ::WaitForSingleObject(m_process, INFINITE);
    }
    ::CloseHandle(m_process);
    ::CloseHandle(m_job);
}

void ChildProcess::Signal(int signal)
{
    if (signal != SIGTERM)
        throw std::invalid_argument("ChildProcess: signal " + std::to_string(signal) +
                                    " has no counterpart on Windows; SIGTERM is sent as Ctrl+Break");
    if (!m_status && !::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(m_pid)))
        Fail("ChildProcess: GenerateConsoleCtrlEvent");
}

void ChildProcess::Kill()
{
    if (!m_status)
        ::TerminateProcess(m_process, static_cast<UINT>(killedStatus));
}

std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds timeout)
{
    if (m_status)
        return m_status;
    const auto longest = std::chrono::milliseconds(INFINITE - 1);
    const auto wait = std::max(std::chrono::milliseconds::zero(), std::min(timeout, longest));
    const DWORD waited = ::WaitForSingleObject(m_process, static_cast<DWORD>(wait.count()));
    if (waited == WAIT_FAILED)
        Fail("ChildProcess: WaitForSingleObject");
    DWORD code = 0;
    if (waited == WAIT_OBJECT_0)
    {
        if (!::GetExitCodeProcess(m_process, &code))
            Fail("ChildProcess: GetExitCodeProcess");
        m_status = static_cast<int>(code);
    }
    return m_status;
}

} // namespace Kelstra::Tandrel::Tools
#endif
