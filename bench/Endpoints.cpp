#include "Endpoints.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Kelstra::Tandrel::Bench::Endpoints {

namespace {

// The folder of the ipc socket files, made on first use and removed with whatever is left in it.
const std::filesystem::path & IpcFolder()
{
    static const struct Folder
    {
        Folder()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-bench-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr)
                throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
            path = pattern;
        }
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::filesystem::path path;
    } folder;
    return folder.path;
}

// A port that the kernel hands out as free on 127.0.0.1; it is released at once for the benchmark to bind.
int FreeTcpPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    {
        const int error = errno;
        ::close(probe);
        throw std::system_error(error, std::generic_category(), "bind 127.0.0.1:0");
    }
    ::close(probe);
    return ntohs(address.sin_port);
}

} // namespace

const char * Name(Transport transport) noexcept
{
    switch (transport)
    {
    case Transport::Inproc: return "inproc";
    case Transport::Ipc: return "ipc";
    case Transport::Tcp: return "tcp";
    }
    return "unknown";
}

std::string Make(Transport transport)
{
    static int made = 0;
    const std::string name = "endpoint-" + std::to_string(++made);
    switch (transport)
    {
    case Transport::Inproc: return "inproc://" + name;
    case Transport::Ipc: return "ipc://" + (IpcFolder() / name).string();
    case Transport::Tcp: return "tcp://127.0.0.1:" + std::to_string(FreeTcpPort());
    }
    throw std::invalid_argument("unknown transport");
}

} // namespace Kelstra::Tandrel::Bench::Endpoints
