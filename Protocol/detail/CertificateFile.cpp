/*
 * Reads, creates and removes certificate files, once with the Windows API and once with POSIX
 * calls; the platform picks one at compile time, and the error helpers at the top serve both. A
 * read refuses what is not a regular file, checks the size and, for a secret file, the permissions
 * on the open file rather than on its path, and only then fetches the text. A write creates a new
 * file, puts the whole text in it and deletes it again if a step fails. Handles and descriptors
 * close themselves, since failures leave by an exception.
 */
#include "Protocol/detail/CertificateFile.h"

#include "Protocol/CertificateError.h"

#if defined(_WIN32)
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Kelstra::Tandrel::Protocol {

namespace {

// A certificate is a few hundred bytes; a larger file is not one.
constexpr std::size_t largestFile = 64 * 1024;

[[noreturn]] void Fail(const std::string & path, const std::string & what)
{
    throw CertificateError("certificate " + path + ": " + what);
}

[[noreturn]] void FailTooLarge(const std::string & path, const std::string & size)
{
    Fail(path,
         size + ", too large for a certificate (one is a few hundred bytes; at most " + std::to_string(largestFile) +
             " are read)");
}

} // namespace

} // namespace Kelstra::Tandrel::Protocol

#if defined(_WIN32)

namespace Kelstra::Tandrel::Protocol {

namespace {

// The default argument is evaluated at the call, so the call must follow the failed function at
// once; a caller that runs other functions first passes the saved code.
std::string SystemError(const char * doing, DWORD error = ::GetLastError())
{
    char text[256] = "";
    ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                     nullptr);
    std::string message = text;
    // System messages end in a line break, which would split the error text. When no message was
    // found, text is still empty and the number stands in for it.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return std::string(doing) + ": " + (message.empty() ? "error " + std::to_string(error) : message);
}

// Paths are UTF-8, as everywhere else in the library; Windows takes UTF-16.
std::wstring Wide(const std::string & path)
{
    // Called with no buffer, the function returns the length needed, without a closing zero
    // because the path's length is given. The flag makes invalid UTF-8 an error instead of
    // replacing characters, which would name another file. Zero is a failure except for an empty
    // path.
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                                           nullptr, 0);
    if (size <= 0 && !path.empty())
        Fail(path, "not a UTF-8 path");
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), wide.data(), size);
    return wide;
}

// Closes the handle it holds when it goes.
class Handle
{
public:
    explicit Handle(HANDLE handle) noexcept
        : m_handle(handle)
    {
    }
    ~Handle()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_handle);
    }
    Handle(const Handle &) = delete;
    Handle & operator=(const Handle &) = delete;

    HANDLE Get() const noexcept { return m_handle; }
    // Closes now, reporting a failure (a write that the file system only then refuses).
    bool Close() noexcept { return ::CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE)) != 0; }

private:
    // INVALID_HANDLE_VALUE means that there is nothing to close; Close() leaves it here so that
    // the destructor does not close the handle a second time.
    HANDLE m_handle;
};

struct LocalFreer
{
    void operator()(void * memory) const noexcept { ::LocalFree(memory); }
};

// The user this process runs as, whose alone a secret certificate is.
std::vector<unsigned char> ProcessUser(const std::string & path)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        Fail(path, SystemError("cannot find the process's user"));
    const Handle held(token);
    // The first call has no buffer and only reports the size. The second fills in a TOKEN_USER and
    // the SID it points to, both in the same buffer, so the vector must be moved, not copied: a
    // copy's pointer would still lead into the old buffer.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size))
        Fail(path, SystemError("cannot find the process's user"));
    return user;
}

PSID SidOf(std::vector<unsigned char> & user) { return reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid; }

std::string SidText(PSID sid)
{
    char * text = nullptr;
    if (!::ConvertSidToStringSidA(sid, &text))
        return "an unknown account";
    const std::unique_ptr<char, LocalFreer> held(text);
    return text;
}

// A secret file's access control list grants nothing but its attributes and its list to anyone but
// its owner, this process's user, the system and the administrators: as POSIX's mode 0600, which root
// reads anyway.
void CheckOwnerOnly(const std::string & path, HANDLE file)
{
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                          &owner, nullptr, &list, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        Fail(path, SystemError("cannot read its access control list", error));
    // owner and list point into descriptor, so it must stay allocated until the checks are over.
    const std::unique_ptr<void, LocalFreer> held(descriptor);
    const std::string fix = "; make it its owner's alone: icacls \"" + path +
        "\" /inheritance:r /grant:r \"%USERNAME%:F\"";
    // No list at all grants everyone full access, unlike an empty list, which grants nothing and
    // passes the loop below.
    if (list == nullptr)
        Fail(path, "a secret certificate that everyone may read (no access control list)" + fix);
    std::vector<unsigned char> user = ProcessUser(path);
    constexpr ACCESS_MASK harmless = READ_CONTROL | SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_READ_EA;
    for (DWORD i = 0; i < list->AceCount; ++i)
    {
        void * entry = nullptr;
        if (!::GetAce(list, i, &entry))
            Fail(path, SystemError("cannot read its access control list"));
        const auto * header = static_cast<const ACE_HEADER *>(entry);
        // A denial only narrows; a kind of grant that this check does not read may grant anything.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            Fail(path,
                 "a secret certificate with an access rule of kind " + std::to_string(header->AceType) +
                     " that cannot be checked" + fix);
        auto * allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        // SidStart is only the first part of the SID, which runs on past the structure within the
        // entry; hence its address is used.
        const PSID sid = &allowed->SidStart;
        const bool trusted = (owner != nullptr && ::EqualSid(sid, owner)) || ::EqualSid(sid, SidOf(user)) ||
            ::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
        // Only rights outside harmless count: another account with SYNCHRONIZE alone passes, but
        // with FILE_READ_DATA as well it is refused.
        if (!trusted && (allowed->Mask & ~harmless) != 0)
            Fail(path, "a secret certificate that " + SidText(sid) + " may use" + fix);
    }
}

} // namespace

std::string ReadCertificateFile(const std::string & path, bool secret)
{
    const std::wstring wide = Wide(path);
    // Looked at before it is opened: a directory does not open as a file.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    // The failure value has all bits set and would look like a directory, so it is ruled out
    // first; a missing path then gets its message from the failed CreateFileW.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        Fail(path, "a directory, not a regular file; a certificate is read from a regular file only");
    const Handle file(::CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE)
        Fail(path, SystemError("cannot open it"));
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK)
        Fail(path, "a device or a pipe, not a regular file; a certificate is read from a regular file only");
    if (secret)
        CheckOwnerOnly(path, file.Get());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size))
        Fail(path, SystemError("cannot read its size"));
    if (static_cast<std::uint64_t>(size.QuadPart) > largestFile)
        FailTooLarge(path, std::to_string(size.QuadPart) + " bytes");
    // The byte beyond the file's size shows growth past the limit: a file of 65536 bytes gets a
    // buffer of 65537, and if that fills up, done exceeds largestFile.
    std::string text(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
    std::size_t done = 0;
    while (done < text.size())
    {
        DWORD read = 0;
        if (!::ReadFile(file.Get(), text.data() + done, static_cast<DWORD>(text.size() - done), &read, nullptr))
            Fail(path, SystemError("cannot read it"));
        if (read == 0)
            break;
        done += read;
    }
    if (done > largestFile)
        FailTooLarge(path, "grown while read");
    text.resize(done);
    return text;
}

void WriteCertificateFile(const std::string & path, const std::string & text, bool secret)
{
    const std::wstring wide = Wide(path);
    // A secret file gets a list of its own that inherits nothing from its folder: its owner alone.
    std::vector<unsigned char> user = ProcessUser(path);
    const DWORD listSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(SidOf(user));
    std::vector<unsigned char> listBytes(listSize);
    auto * list = reinterpret_cast<PACL>(listBytes.data());
    SECURITY_DESCRIPTOR descriptor{};
    // The descriptor keeps a pointer to list, so listBytes must live until CreateFileW has
    // returned. The protected flag is what keeps the folder's entries out.
    if (!::InitializeAcl(list, listSize, ACL_REVISION) ||
        !::AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, SidOf(user)) ||
        !::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        Fail(path, SystemError("cannot make its access control list"));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    // CREATE_NEW tests and creates in one step, so a file that appears meanwhile is not
    // overwritten. A secret file has its list from the moment it exists; a public one gets the
    // default rights for its folder.
    Handle file(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, secret ? &attributes : nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE)
    {
        const DWORD error = ::GetLastError();
        Fail(path,
             error == ERROR_FILE_EXISTS ? "exists already; a certificate is never replaced, remove it first"
                                        : SystemError("cannot create it", error));
    }
    bool written = true;
    std::size_t done = 0;
    while (written && done < text.size())
    {
        DWORD count = 0;
        written = ::WriteFile(file.Get(), text.data() + done, static_cast<DWORD>(text.size() - done), &count,
                              nullptr) &&
            count > 0;
        done += count;
    }
    const DWORD error = ::GetLastError();
    // Close stands first so that && cannot skip it. The file must be closed before the deletion,
    // which Windows refuses while this unshared handle is open.
    written = file.Close() && written;
    if (!written)
    {
        ::DeleteFileW(wide.c_str());
        Fail(path, SystemError("cannot write it", error));
    }
}

// The result of the deletion is ignored: Certificate::Write calls this while it handles another
// error and passes that one on.
void RemoveCertificateFile(const std::string & path) { ::DeleteFileW(Wide(path).c_str()); }

} // namespace Kelstra::Tandrel::Protocol

#else

namespace Kelstra::Tandrel::Protocol {

namespace {

// Reads errno, so nothing that may change it can come between the failed call and this one.
std::string SystemError(const char * doing) { return std::string(doing) + ": " + std::strerror(errno); }

// Closes the descriptor it holds when it goes.
class Descriptor
{
public:
    explicit Descriptor(int fd) noexcept
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor & operator=(const Descriptor &) = delete;

    int Get() const noexcept { return m_fd; }
    // Closes now, reporting a failure (a write that the file system only then refuses).
    bool Close() noexcept { return ::close(std::exchange(m_fd, -1)) == 0; }

private:
    // Holds -1 once Close() has run, so the destructor leaves alone a number that the system may
    // have given to another file by then.
    int m_fd;
};

// What a path that is not a regular file names, for the message that refuses it.
const char * KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "a special file";
}

[[noreturn]] void FailNotRegular(const std::string & path, mode_t mode)
{
    Fail(path, std::string(KindOf(mode)) + ", not a regular file; a certificate is read from a regular file only");
}

} // namespace

std::string ReadCertificateFile(const std::string & path, bool secret)
{
    // Looked at before it is opened: opening a device may act on it (a tape rewinds, a watchdog arms).
    struct stat status
    {
    };
    // A failed stat is passed over, as open then fails with the reason or the status taken below
    // decides. stat follows links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        FailNotRegular(path, status.st_mode);
    // Never waits, though the path be replaced meanwhile: a FIFO opens at once without a writer, and the
    // descriptor's own status decides.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0)
        Fail(path, SystemError("cannot open it"));
    // Fills status anew from the open file, so the checks below hold for what is read even if the
    // path now names something else.
    if (::fstat(file.Get(), &status) != 0)
        Fail(path, SystemError("cannot read its status"));
    if (!S_ISREG(status.st_mode))
        FailNotRegular(path, status.st_mode);
    // The mask is 077: mode 0640 leaves 040 and is refused, 0600 leaves 0 and passes.
    if (secret && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        Fail(path,
             std::string("a secret certificate that group or others may read (mode ") + mode +
                 "); make it its owner's alone: chmod 600 " + path);
    }
    if (static_cast<std::uint64_t>(status.st_size) > largestFile)
        FailTooLarge(path, std::to_string(status.st_size) + " bytes");
    std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t size = 0;
    while (size < text.size())
    {
        const ssize_t read = ::read(file.Get(), text.data() + size, text.size() - size);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            Fail(path, SystemError("cannot read it"));
        if (read == 0)
            break;
        size += static_cast<std::size_t>(read);
    }
    if (size > largestFile)
        FailTooLarge(path, "grown while read");
    // Drops the spare byte, and more when the file shrank after its size was taken.
    text.resize(size);
    return text;
}

void WriteCertificateFile(const std::string & path, const std::string & text, bool secret)
{
    const mode_t mode = secret ? S_IRUSR | S_IWUSR : S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    // O_EXCL makes open fail if the path exists, even as a link, so nothing is replaced or
    // followed. With the mode given here, a secret file is closed to others from its creation, not
    // only after fchmod.
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (file.Get() < 0)
        Fail(path,
             errno == EEXIST ? "exists already; a certificate is never replaced, remove it first"
                             : SystemError("cannot create it"));
    // The mode asked for at creation is narrowed by the umask; a public file is meant to be read.
    bool written = ::fchmod(file.Get(), mode) == 0;
    std::size_t done = 0;
    while (written && done < text.size())
    {
        const ssize_t count = ::write(file.Get(), text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        // After a short write the loop goes on with the rest; a count of 0 is a failure, or the
        // loop could repeat forever.
        written = count > 0;
        if (written)
            done += static_cast<std::size_t>(count);
    }
    // Close runs even after a failed write, and an error that shows only at closing also leads to
    // the removal below.
    written = file.Close() && written;
    if (!written)
    {
        // Made before unlink, which may set errno itself.
        const std::string error = SystemError("cannot write it");
        ::unlink(path.c_str());
        Fail(path, error);
    }
}

void RemoveCertificateFile(const std::string & path) { ::unlink(path.c_str()); }

} // namespace Kelstra::Tandrel::Protocol

#endif
