#pragma once

#include "Peer/Values.h"

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Tools {

// The parameters of `tandrel call`, as TYPE=VALUE, TYPE=@FILE (the file's bytes, unchanged) or TYPE=@-
// (what standard input holds, for one parameter). A value that starts with @ itself comes from a file
// or standard input.
class CallParameters
{
public:
    // A file or standard input that cannot be read, or holds more than the limit.
    class Unreadable : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    // Empty when text is TYPE=VALUE with a type, else what is wrong.
    static std::string Problem(const std::string & text);
    // Reads at most limit bytes from each file (a longer text could not travel). Throws Unreadable,
    // and std::invalid_argument when standard input is named twice.
    static Peer::Values Read(const std::vector<std::string> & parameters, std::istream & input, std::size_t limit);
};

} // namespace Kelstra::Tandrel::Tools
