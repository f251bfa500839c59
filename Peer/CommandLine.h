#pragma once

#include "Peer/Export.h"
#include "Peer/Settings.h"

#include <string>
#include <vector>

namespace Kelstra::Tandrel::Peer {

// A peer's Settings from the environment and the command line, and what of the command line is the
// program's own:
//
//     int main(int argc, char ** argv)
//     {
//         const Peer::CommandLine line = Peer::CommandLine::Read(argc, argv);
//         if (line.helpWanted)
//         {
//             std::cout << "usage: calculator [OPTIONS] [FILE...]\n" << Peer::CommandLine::Help();
//             return 0;
//         }
//         Peer::Service service(line.settings);
//         ...
//
// Later sources override earlier ones: the defaults given to Read, then the environment variables
// TANDREL_ROUTER, TANDREL_NAME, TANDREL_CURVE_SECRET and TANDREL_ROUTER_KEY, then the options --router,
// --name, --curve-secret and --router-key (each as "--router EP" or "--router=EP"). The two certificate
// files come both or neither, from whichever sources; the router's public certificate gives
// settings.routerKey, its key. The name is left empty when none is given, for the peer to choose.
//
// Read looks at the environment and reads the certificate files, nothing more; it may be called from
// any thread while no other thread changes the environment.
struct TANDREL_PEER_EXPORT CommandLine
{
    Settings settings;
    // argv[1] onwards without the options above and their values: the program's own options and
    // operands, in their order. A "--" ends the options read here; it stays, with all that follows it.
    std::vector<std::string> arguments;
    // --help or -h came before any "--". Read then returns the defaults as its settings, having looked
    // at neither the environment nor the values of the options, so that help is always given.
    bool helpWanted = false;

    // Throws std::invalid_argument, naming the option or the variable and what it takes, for an option
    // without its value (the value that follows an option may not start with '-'; "--name=-x" gives one
    // that does), an empty value, a variable set but empty, and one certificate without the other.
    // Throws CertificateError, naming the file, for a certificate that cannot be read or used.
    static CommandLine Read(int argc, const char * const * argv, Settings defaults = Settings{});
    // The lines that describe these options and variables, for a program's --help after its own usage
    // line; each ends in a newline.
    static std::string Help();
};

} // namespace Kelstra::Tandrel::Peer
