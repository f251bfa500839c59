#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

enum class Transport
{
    Inproc,
    Ipc,
    Tcp,
};

std::ostream & operator<<(std::ostream & stream, Transport transport);

// Hands out endpoints that no socket uses yet: inproc names, ipc paths in a temporary directory that
// is removed with this object, and tcp ports on 127.0.0.1 that were free when asked for.
class TestEndpoints
{
public:
    TestEndpoints();
    ~TestEndpoints();

    TestEndpoints(const TestEndpoints &) = delete;
    TestEndpoints & operator=(const TestEndpoints &) = delete;

    std::string Make(Transport transport);

private:
    std::filesystem::path directory;
    int made = 0;
};
