#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace Kelstra::Tandrel::Tools {

// "Did you mean" for the command line: a subcommand or an option the command does not know is a usage
// error that names it and the nearest word it knows.
class Suggestions
{
public:
    // The candidate nearest to word in edits (insert, delete, change, swap two neighbours), if within
    // a third of the word's length (at least one edit); empty when none is that near.
    static std::string Nearest(const std::string & word, const std::vector<std::string> & candidates);
    // The first word of arguments (argv without the program) that app does not know: a first word that
    // is no subcommand, or an option that its subcommand (or app before one) does not have; the one line
    // that says so, with the nearest known word. Empty when every word is known. Words after "--",
    // positional words and the values of options are not looked at.
    // The line begins with program and the subcommand: "tandrel call: unknown option '--taget'; ...".
    static std::string UnknownWord(const CLI::App & app, const std::string & program,
                                   const std::vector<std::string> & arguments);
};

} // namespace Kelstra::Tandrel::Tools
