/*
 * Checks and reads the parameters of a call given as TYPE=VALUE. Problem tests the form of one
 * parameter, and Read expects parameters that passed it. Read splits each at its first equals
 * sign, replaces a value that starts with @ by the contents of a file or of standard input, and
 * collects types and values in matching order.
 */
#include "cli/CallParameters.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace Kelstra::Tandrel::Tools {

namespace {

// At most limit bytes, else Unreadable naming what and the limit.
std::string ReadAll(std::istream & in, const std::string & what, std::size_t limit)
{
    std::string text;
    char buffer[65536];
    // The last block is usually short: read then fails, but gcount still tells how many bytes
    // came, and they are kept.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        // The size is checked after each block, so an endless input stops at most one buffer past
        // the limit. A text of exactly limit bytes passes.
        if (text.size() > limit)
            throw CallParameters::Unreadable(what + " holds more than --max-task-size (" + std::to_string(limit) +
                                             " bytes), more than a task may carry");
    }
    if (in.bad())
        throw CallParameters::Unreadable("cannot read " + what + ": " + std::strerror(errno));
    return text;
}

} // namespace

std::string CallParameters::Problem(const std::string & text)
{
    const std::string::size_type equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        return "expected TYPE=VALUE, got '" + text + "' (or TYPE=@FILE, TYPE=@- for a file or standard input)";
    return std::string();
}

Peer::Values CallParameters::Read(const std::vector<std::string> & parameters, std::istream & input, std::size_t limit)
{
    Peer::Values values;
    bool inputTaken = false;
    for (const std::string & parameter : parameters)
    {
        // Splitting at the first equals sign lets the value contain more of them: "s=a=b" gives
        // type "s" and value "a=b".
        const std::string::size_type equals = parameter.find('=');
        std::string value = parameter.substr(equals + 1);
        if (!value.empty() && value.front() == '@')
        {
            const std::string path = value.substr(1);
            if (path == "-")
            {
                // The first @- reads the stream to its end, leaving nothing for a second.
                if (inputTaken)
                    throw std::invalid_argument("standard input (@-) can give one parameter only");
                inputTaken = true;
                value = ReadAll(input, "standard input", limit);
            }
            else
            {
                std::ifstream file(path, std::ios::binary);
                if (!file)
                {
                    std::string message = "cannot open " + path;
                    message.append(": ").append(std::strerror(errno));
                    throw Unreadable(message);
                }
                value = ReadAll(file, path, limit);
            }
        }
        values.types.push_back(parameter.substr(0, equals));
        values.values.push_back(std::move(value));
    }
    return values;
}

} // namespace Kelstra::Tandrel::Tools
