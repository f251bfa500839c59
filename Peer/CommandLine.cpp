#include "Peer/CommandLine.h"

#include "Peer/Certificate.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Kelstra::Tandrel::Peer {

namespace {

struct Source
{
    std::string_view option;
    std::string_view valueName;
    std::string_view variable;
    // What the value is, for --help and for the messages about a missing one.
    std::string_view takes;
};

enum Field : std::size_t
{
    router,
    name,
    curveSecret,
    routerKey,
    fieldCount
};

constexpr std::array<Source, fieldCount> sources{{
    {"--router", "EP", "TANDREL_ROUTER", "the router's endpoint, e.g. tcp://127.0.0.1:7410"},
    {"--name", "NAME", "TANDREL_NAME", "the member name to register"},
    {"--curve-secret", "FILE", "TANDREL_CURVE_SECRET", "the path of this peer's secret certificate"},
    {"--router-key", "FILE", "TANDREL_ROUTER_KEY", "the path of the router's public certificate"},
}};

// A value and where it came from: the option or the variable, for the messages.
struct Given
{
    std::string value;
    std::string_view from;
};

bool IsHelp(std::string_view word) { return word == "--help" || word == "-h"; }

// The source that word names, and the value written after '=' in it.
std::optional<std::pair<Field, std::optional<std::string_view>>> Match(std::string_view word)
{
    for (std::size_t field = 0; field < fieldCount; ++field)
    {
        const std::string_view option = sources[field].option;
        if (word == option)
            return std::make_pair(static_cast<Field>(field), std::optional<std::string_view>());
        if (word.size() > option.size() && word.substr(0, option.size()) == option && word[option.size()] == '=')
            return std::make_pair(static_cast<Field>(field), std::optional(word.substr(option.size() + 1)));
    }
    return std::nullopt;
}

std::string MissingValue(const Source & source, const std::string_view * next)
{
    std::string message = std::string(source.option) + " needs a value: " + std::string(source.takes);
    if (next != nullptr)
        message += "; " + std::string(*next) + " is the next option (a value that starts with '-' is written " +
            std::string(source.option) + "=VALUE)";
    return message;
}

// The options of words, up to the first "--", and everything else in arguments. helpWanted: a missing
// or empty value is not an error, since the values are not used.
std::array<std::optional<Given>, fieldCount> ReadOptions(const std::vector<std::string_view> & words, bool helpWanted,
                                                         std::vector<std::string> & arguments)
{
    std::array<std::optional<Given>, fieldCount> given;
    const auto separator = std::find(words.begin(), words.end(), "--");
    for (auto word = words.begin(); word != separator; ++word)
    {
        if (IsHelp(*word))
            continue;
        const auto match = Match(*word);
        if (!match)
        {
            arguments.emplace_back(*word);
            continue;
        }
        const Source & source = sources[match->first];
        std::optional<std::string_view> value = match->second;
        if (!value && word + 1 != words.end() && (word[1].empty() || word[1].front() != '-'))
            value = *++word;
        if (helpWanted)
            continue;
        if (!value)
            throw std::invalid_argument(MissingValue(source, word + 1 != words.end() ? &word[1] : nullptr));
        if (value->empty())
            throw std::invalid_argument(std::string(source.option) + " is empty: give " + std::string(source.takes));
        given[match->first] = Given{std::string(*value), source.option};
    }
    arguments.insert(arguments.end(), separator, words.end());
    return given;
}

std::optional<Given> FromEnvironment(const Source & source)
{
    const char * value = std::getenv(std::string(source.variable).c_str());
    if (value == nullptr)
        return std::nullopt;
    if (*value == '\0')
        throw std::invalid_argument(std::string(source.variable) + " is set but empty: set it to " +
                                    std::string(source.takes) + ", or unset it");
    return Given{value, source.variable};
}

std::string Padded(std::string text, std::size_t width)
{
    text.resize(std::max(width, text.size() + 2), ' ');
    return text;
}

} // namespace

CommandLine CommandLine::Read(int argc, const char * const * argv, Settings defaults)
{
    if (argc > 0 && argv == nullptr)
        throw std::invalid_argument("CommandLine::Read: argv is null, and argc is " + std::to_string(argc));
    std::vector<std::string_view> words;
    for (int i = 1; i < argc; ++i)
    {
        if (argv[i] == nullptr)
            throw std::invalid_argument("CommandLine::Read: argv[" + std::to_string(i) + "] is null, and argc is " +
                                        std::to_string(argc));
        words.emplace_back(argv[i]);
    }

    CommandLine line;
    const auto separator = std::find(words.begin(), words.end(), "--");
    line.helpWanted = std::any_of(words.begin(), separator, IsHelp);
    const auto fromLine = ReadOptions(words, line.helpWanted, line.arguments);
    line.settings = std::move(defaults);
    if (line.helpWanted)
        return line;

    std::array<std::optional<Given>, fieldCount> given;
    for (std::size_t field = 0; field < fieldCount; ++field)
        given[field] = fromLine[field] ? fromLine[field] : FromEnvironment(sources[field]);

    Settings & settings = line.settings;
    if (given[router])
        settings.routerEndpoint = given[router]->value;
    if (given[name])
        settings.name = given[name]->value;
    const std::optional<Given> & secret = given[curveSecret];
    const std::optional<Given> & key = given[routerKey];
    // The pair is checked as the peer will see it: a key given here may go with one in the defaults.
    if ((secret || key) && (secret || settings.certificate) != (key || !settings.routerKey.empty()))
        throw std::invalid_argument(
            "--curve-secret and --router-key (or TANDREL_CURVE_SECRET and TANDREL_ROUTER_KEY) go together: this "
            "peer's secret certificate and the router's public one; only " +
            std::string(secret ? secret->from : key->from) + " was given");
    if (secret)
        settings.certificate = Certificate::ReadSecret(secret->value);
    if (key)
        settings.routerKey = Certificate::ReadPublic(key->value).PublicKey();
    return line;
}

std::string CommandLine::Help()
{
    constexpr std::size_t width = 24;
    std::string text = "Router options:\n";
    const std::array<std::string_view, fieldCount> descriptions{
        "Endpoint of the router, e.g. tcp://127.0.0.1:7410",
        "Member name to register",
        "This peer's secret certificate, for a CURVE router",
        "The router's public certificate, with --curve-secret",
    };
    for (std::size_t field = 0; field < fieldCount; ++field)
        text += Padded("  " + std::string(sources[field].option) + " " + std::string(sources[field].valueName), width) +
            std::string(descriptions[field]) + "\n";
    text += Padded("  -h, --help", width) + "Print this help\n";
    text += "Environment, overridden by the options:\n";
    for (const Source & source : sources)
        text += Padded("  " + std::string(source.variable), width) + "as " + std::string(source.option) + "\n";
    return text;
}

} // namespace Kelstra::Tandrel::Peer
