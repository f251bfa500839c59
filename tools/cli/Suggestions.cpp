/*
 * Finds the first word of a command line that a CLI::App does not know and words the error, with a
 * near match if there is one. UnknownWord walks the arguments, starting with the app's own options
 * and moving to the subcommand's once one is named. A miss goes to Unknown, which asks Nearest for
 * the candidate with the smallest Distance.
 */
#include "cli/Suggestions.h"

#include <algorithm>
#include <cstddef>

namespace Kelstra::Tandrel::Tools {

namespace {

// Damerau-Levenshtein (optimal string alignment) distance.
std::size_t Distance(const std::string & a, const std::string & b)
{
    // d[i][j] is the number of edits that turn the first i characters of a into the first j of b.
    // Row and column 0 are pure inserts or deletes, and each further cell builds on neighbours
    // already filled in.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j)
        {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Two swapped neighbours count as one edit instead of two changes: hepl and help are 1
            // apart. The test on i and j keeps the indexes from going below zero.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The options of command as they are written: --name and -n.
std::vector<std::string> OptionNames(const CLI::App & command)
{
    std::vector<std::string> names;
    for (const CLI::Option * option : command.get_options())
    {
        for (const std::string & name : option->get_lnames())
            names.push_back("--" + name);
        for (const std::string & name : option->get_snames())
            names.push_back("-" + name);
    }
    return names;
}

// The dashes are part of written, as check_name tells long and short names apart by them. The
// pointer belongs to the command; null means it has no such option.
const CLI::Option * FindOption(const CLI::App & command, const std::string & written)
{
    for (const CLI::Option * option : command.get_options())
        if (option->check_name(written))
            return option;
    return nullptr;
}

std::string Unknown(const std::string & command, const char * what, const std::string & word,
                    const std::vector<std::string> & known)
{
    const std::string nearest = Suggestions::Nearest(word, known);
    return command + ": unknown " + what + " '" + word + "'" +
        (nearest.empty() ? std::string() : "; did you mean '" + nearest + "'?");
}

} // namespace

std::string Suggestions::Nearest(const std::string & word, const std::vector<std::string> & candidates)
{
    // Integer division: the 7 characters of --taget allow 2 edits, so --target, 1 edit away, is
    // suggested. Words of up to five characters allow 1.
    const std::size_t within = std::max<std::size_t>(1, word.size() / 3);
    std::string nearest;
    // Starting one past the limit lets the strict comparison below do two jobs: it refuses
    // candidates beyond the limit, and on a tie it keeps the earlier one.
    std::size_t best = within + 1;
    for (const std::string & candidate : candidates)
    {
        const std::size_t distance = Distance(word, candidate);
        if (distance < best)
        {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest;
}

std::string Suggestions::UnknownWord(const CLI::App & app, const std::string & program,
                                     const std::vector<std::string> & arguments)
{
    const CLI::App * command = &app;
    std::string name = program;
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string & word = arguments[i];
        if (word == "--")
            return std::string();
        // A lone - is not taken for an option; it is handled as a plain word.
        if (word.size() > 1 && word.front() == '-')
        {
            // For --name=value this is --name. Without an equals sign find gives npos and the
            // whole word is kept, so equal sizes below mean that no value was attached.
            const std::string written = word.substr(0, word.find('='));
            const CLI::Option * option = FindOption(*command, written);
            if (option == nullptr)
                return Unknown(name, "option", written, OptionNames(*command));
            // Its value, if it takes one and it is not written --option=value.
            if (option->get_type_size_min() > 0 && written.size() == word.size())
                ++i;
            continue;
        }
        // Once a subcommand is chosen, plain words are its positional arguments.
        if (command != &app)
            continue;
        const CLI::App * subcommand = nullptr;
        std::vector<std::string> names;
        // The filter that accepts everything is needed: without one, get_subcommands gives just
        // the subcommands already parsed.
        for (const CLI::App * candidate : app.get_subcommands([](const CLI::App *) { return true; }))
        {
            names.push_back(candidate->get_name());
            if (candidate->check_name(word))
                subcommand = candidate;
        }
        if (subcommand == nullptr)
            return Unknown(name, "subcommand", word, names);
        // From here on options are looked up in the subcommand alone, and messages begin with its
        // name as well.
        command = subcommand;
        name += " " + subcommand->get_name();
    }
    return std::string();
}

} // namespace Kelstra::Tandrel::Tools
