#pragma once

namespace Kelstra::Tandrel::Tools {

// The tandrel command: parses the command line and runs one subcommand.
class CommandLine
{
public:
    // Exit statuses beyond 0 (success) and 1 (an error answer, a refusal, an answer too long or a
    // malformed line): the router not reached or not answering in time, a usage error (sysexits'
    // EX_USAGE) and a file that cannot be read (EX_NOINPUT).
    static constexpr int timedOut = 2;
    static constexpr int usageError = 64;
    static constexpr int noInput = 66;

    static int Run(int argc, char ** argv);
};

} // namespace Kelstra::Tandrel::Tools
