// CommandLine: which source wins, what is left to the program, and every refusal with its message.
#include "support/TempDirectory.h"

#include "Peer/Certificate.h"
#include "Peer/CertificateError.h"
#include "Peer/CommandLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Kelstra::Tandrel::Peer;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

namespace {

// The fixture clears and restores exactly these, and the help test looks for each of them. A
// variable missing here would let the value in a developer's shell reach the tests.
const char * const variables[] = {"TANDREL_ROUTER", "TANDREL_NAME", "TANDREL_CURVE_SECRET", "TANDREL_ROUTER_KEY"};

using Environment = std::map<std::string, std::string>;

// The C runtime's environment, which std::getenv reads; Windows's runtime unsets a variable set empty.
void SetVariable(const std::string & variable, const std::string & value)
{
#if defined(_WIN32)
    ASSERT_EQ(::_putenv_s(variable.c_str(), value.c_str()), 0) << variable;
#else
    // The last argument, 1, lets the call replace an existing value; with 0, setenv would keep the
    // old one and still report success.
    ASSERT_EQ(::setenv(variable.c_str(), value.c_str(), 1), 0) << variable;
#endif
}

void UnsetVariable(const std::string & variable)
{
#if defined(_WIN32)
    ASSERT_EQ(::_putenv_s(variable.c_str(), ""), 0) << variable;
#else
    // Unsetting a variable that isn't there also succeeds, so the fixture can clear the whole list
    // without asking which ones are set.
    ASSERT_EQ(::unsetenv(variable.c_str()), 0) << variable;
#endif
}

// Runs each test with an environment emptied of the listed variables and with two certificates
// written to a temporary directory. The environment belongs to the whole process, so these tests
// must not run beside other threads that read or change it.
class CommandLines : public testing::Test
{
protected:
    // The defaults have values that no case passes in, so a result shows which source it came
    // from. Name, certificate and router key are left as Settings has them.
    CommandLines()
    {
        mine.Write(minePath);
        router.Write(routerPath);
        defaults.routerEndpoint = "ipc://defaults";
        defaults.routerName = "hub";
        for (const char * variable : variables)
        {
            // The value is copied before the variable is unset, because the pointer from getenv
            // need not outlive that change.
            if (const char * value = std::getenv(variable))
                saved[variable] = value;
            UnsetVariable(variable);
        }
    }

    ~CommandLines() override
    {
        // A variable that was set but empty has an entry in saved and is set empty again; only one
        // without an entry is unset.
        for (const char * variable : variables)
            if (saved.count(variable) != 0)
                SetVariable(variable, saved[variable]);
            else
                UnsetVariable(variable);
    }

    // The files' paths in place of {secret}, {router} and {public} (this peer's public certificate).
    std::string Filled(std::string text) const
    {
        // Each mark is searched for from the start until none is left, so a path must not itself
        // contain its mark or the loop would never end. "--router-key={router}" becomes
        // "--router-key=" followed by routerPath.
        for (const auto & [mark, path] : std::map<std::string, std::string>{
                 {"{secret}", Certificate::SecretPath(minePath)}, {"{router}", routerPath}, {"{public}", minePath}})
            for (std::string::size_type at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), path);
        return text;
    }

    // Reads "program" and words under environment, each filled.
    CommandLine Read(const std::vector<std::string> & words, const Environment & environment)
    {
        for (const auto & [variable, value] : environment)
            SetVariable(variable, Filled(value));
        // The first word stands where main's argv has the program's name; it must not turn up in
        // the arguments that are read.
        std::vector<std::string> filled{"program"};
        for (const std::string & word : words)
            filled.push_back(Filled(word));
        // Pointers are taken only once filled is complete: a later push_back could move the
        // strings and leave them dangling.
        std::vector<const char *> argv;
        for (const std::string & word : filled)
            argv.push_back(word.c_str());
        // Ends the array as main's argv does. The count passed below is that of filled, so it
        // leaves this null out.
        argv.push_back(nullptr);
        // Runs on both the normal and the throwing path, so that in a table of cases no variable
        // reaches the next one.
        const auto unset = [&environment] {
            for (const auto & entry : environment)
                UnsetVariable(entry.first);
        };
        try
        {
            // The defaults are handed over at each call, so a test may change them between two
            // reads.
            CommandLine line = CommandLine::Read(static_cast<int>(filled.size()), argv.data(), defaults);
            unset();
            return line;
        }
        catch (...)
        {
            unset();
            throw;
        }
    }

    // The message of the exception of type Error that reading throws, or a failure.
    template <typename Error>
    std::string Refusal(const std::vector<std::string> & words, const Environment & environment)
    {
        // An exception of another type isn't caught here and fails the test. ADD_FAILURE doesn't
        // leave the function, so a read that succeeds goes on to return an empty message.
        try
        {
            Read(words, environment);
            ADD_FAILURE() << "read without an error";
        }
        catch (const Error & error)
        {
            return error.what();
        }
        return "";
    }

    // Members are initialised in the order they are declared, so the directory must come before
    // the paths made from it.
    TempDirectory directory;
    const Certificate mine = Certificate::Generate({"worker"});
    const Certificate router = Certificate::Generate({"router"});
    const std::string minePath = directory.File("worker.key");
    const std::string routerPath = directory.File("router.key");
    Settings defaults;
    std::map<std::string, std::string> saved;
};

TEST_F(CommandLines, LaterSourcesWinAndTheRestIsTheProgramsInOrder)
{
    // keyed comes last with a default, so that only the cases with certificates need to give it.
    struct Case
    {
        const char * what;
        std::vector<std::string> words;
        Environment environment;
        std::string routerEndpoint;
        std::string name;
        std::vector<std::string> arguments;
        bool keyed = false;
    };
    // An option counts only when the word is its exact name or the name followed by '=', so
    // "--routerx=1" stays with the program. After '=' even "--" is taken as a value. In the last
    // case the variable names the public file, which is refused when it is used as the secret;
    // that the case passes shows an overridden variable isn't judged.
    const Case cases[] = {
        {"nothing: the defaults", {}, {}, "ipc://defaults", "", {}},
        {"the environment", {}, {{"TANDREL_ROUTER", "tcp://env:1"}, {"TANDREL_NAME", "env"}}, "tcp://env:1", "env", {}},
        {"options over the environment",
         {"--router=tcp://option:2", "--name", "option"},
         {{"TANDREL_ROUTER", "tcp://env:1"}, {"TANDREL_NAME", "env"}},
         "tcp://option:2",
         "option",
         {}},
        {"the last of an option twice", {"--name", "first", "--name=second"}, {}, "ipc://defaults", "second", {}},
        {"the program's words in their order",
         {"in.txt", "--router", "tcp://a:1", "--verbose", "-x", "--name=calc", "out"},
         {},
         "tcp://a:1",
         "calc",
         {"in.txt", "--verbose", "-x", "out"}},
        {"options that only look like these",
         {"--router-name", "hub", "--routerx=1", "-router", "y", "--Name=z"},
         {},
         "ipc://defaults",
         "",
         {"--router-name", "hub", "--routerx=1", "-router", "y", "--Name=z"}},
        {"a value that starts with '-' after '='", {"--name=-dash", "--router=--"}, {}, "--", "-dash", {}},
        {"'--' ends these options and stays",
         {"--name", "a", "--", "--router", "tcp://b:2", "-h", "--"},
         {},
         "ipc://defaults",
         "a",
         {"--", "--router", "tcp://b:2", "-h", "--"}},
        {"keys from the options",
         {"--curve-secret", "{secret}", "--router-key={router}"},
         {},
         "ipc://defaults",
         "",
         {},
         true},
        {"keys from the environment",
         {},
         {{"TANDREL_CURVE_SECRET", "{secret}"}, {"TANDREL_ROUTER_KEY", "{router}"}},
         "ipc://defaults",
         "",
         {},
         true},
        {"one key from each, an option over a broken variable",
         {"--router-key", "{router}", "--curve-secret={secret}"},
         {{"TANDREL_CURVE_SECRET", "{public}"}},
         "ipc://defaults",
         "",
         {},
         true},
    };
    for (const Case & accepted : cases)
    {
        SCOPED_TRACE(accepted.what);
        const CommandLine line = Read(accepted.words, accepted.environment);
        EXPECT_FALSE(line.helpWanted);
        EXPECT_EQ(line.settings.routerEndpoint, accepted.routerEndpoint);
        EXPECT_EQ(line.settings.name, accepted.name) << "no name is made up from the certificate";
        EXPECT_EQ(line.settings.routerName, "hub") << "what no source names stays as the defaults have it";
        EXPECT_THAT(line.arguments, ElementsAreArray(accepted.arguments));
        // Stops the test on a mismatch, since the lines below dereference the certificate.
        ASSERT_EQ(line.settings.certificate.has_value(), accepted.keyed);
        if (accepted.keyed)
        {
            EXPECT_EQ(line.settings.certificate->SecretKey(), mine.SecretKey());
            EXPECT_EQ(line.settings.routerKey, router.PublicKey());
        }
        else
            EXPECT_EQ(line.settings.routerKey, "");
    }
}

TEST_F(CommandLines, HelpIsGivenWhateverElseIsWrong)
{
    // Every other word or variable here would be refused without help: "--router" is followed by
    // an option, "--name=" and TANDREL_NAME are empty, and the router key's file holds a secret
    // key. The path after "--curve-secret" is still consumed as its value, so only "in.txt" and
    // "out" are left.
    const CommandLine line = Read(
        {"in.txt", "--router", "-h", "--name=", "--curve-secret", "{secret}", "--help", "out"},
        {{"TANDREL_NAME", ""}, {"TANDREL_ROUTER_KEY", "{secret}"}});
    EXPECT_TRUE(line.helpWanted);
    // Although "--curve-secret" names a usable file, the settings stay as the defaults have them.
    EXPECT_EQ(line.settings.routerEndpoint, "ipc://defaults");
    EXPECT_FALSE(line.settings.certificate);
    EXPECT_THAT(line.arguments, ElementsAreArray({"in.txt", "out"}));

    EXPECT_FALSE(Read({"--", "--help"}, {}).helpWanted) << "after '--', the program's own";

    const std::string help = CommandLine::Help();
    for (const char * mentioned : {"--router EP", "--name NAME", "--curve-secret FILE", "--router-key FILE", "--help"})
        EXPECT_THAT(help, HasSubstr(mentioned));
    for (const char * variable : variables)
        EXPECT_THAT(help, HasSubstr(variable));
    EXPECT_EQ(help.back(), '\n');
    // An entry's description starts in one column, and no line is wider than a terminal.
    std::istringstream lines(help);
    // Empty until the first entry is met; value_or then compares that entry with itself, and later
    // ones with the column before.
    std::optional<std::string::size_type> column;
    for (std::string line; std::getline(lines, line);)
    {
        EXPECT_LE(line.size(), 80U) << line;
        if (line.rfind("  ", 0) != 0)
            continue;
        // The search starts at 2 to skip the indent, and a single space doesn't end the option's
        // text. In "  --name NAME" followed by five spaces, the gap is found at 13 and the
        // description at 18.
        const std::string::size_type at = line.find_first_not_of(' ', line.find("  ", 2));
        EXPECT_EQ(at, column.value_or(at)) << line;
        column = at;
    }
}

TEST_F(CommandLines, AMissingOrEmptyValueOrAHalfPairIsRefusedByName)
{
    struct Case
    {
        std::vector<std::string> words;
        Environment environment;
        std::vector<std::string> reasons;
    };
    // A following option is never swallowed as a value, and a lone "-" isn't one either. An empty
    // word is a value, but is refused as empty. The last case has two faults, an empty variable
    // and a half pair, and the empty variable is the one reported.
    const Case cases[] = {
        {{"--router"}, {}, {"--router needs a value: the router's endpoint, e.g. tcp://"}},
        {{"--name", "--router", "tcp://a:1"},
         {},
         {"--name needs a value: the member name", "--router is the next option", "--name=VALUE"}},
        {{"--curve-secret", "-"}, {}, {"--curve-secret needs a value: the path of this peer's secret certificate"}},
        {{"--router="}, {}, {"--router is empty: give the router's endpoint"}},
        {{"--name", ""}, {}, {"--name is empty: give the member name"}},
        {{},
         {{"TANDREL_ROUTER", ""}},
         {"TANDREL_ROUTER is set but empty: set it to the router's endpoint", "unset it"}},
        {{"--router", "tcp://a:1"}, {{"TANDREL_NAME", ""}}, {"TANDREL_NAME is set but empty"}},
        {{"--curve-secret", "{secret}"},
         {},
         {"--curve-secret and --router-key (or TANDREL_CURVE_SECRET and TANDREL_ROUTER_KEY) go together",
          "only --curve-secret was given"}},
        {{}, {{"TANDREL_ROUTER_KEY", "{router}"}}, {"go together", "only TANDREL_ROUTER_KEY was given"}},
        {{"--curve-secret={secret}"}, {{"TANDREL_ROUTER_KEY", ""}}, {"TANDREL_ROUTER_KEY is set but empty"}},
    };
    for (const Case & refused : cases)
    {
#if defined(_WIN32)
        // Windows's C runtime unsets a variable set empty: it has no variable set but empty.
        if (std::any_of(refused.environment.begin(), refused.environment.end(),
                        [](const auto & variable) { return variable.second.empty(); }))
            continue;
#endif
        SCOPED_TRACE(testing::PrintToString(refused.words) + " " + testing::PrintToString(refused.environment));
        // Each of a case's reasons must be found in this one message.
        const std::string message = Refusal<std::invalid_argument>(refused.words, refused.environment);
        for (const std::string & reason : refused.reasons)
            EXPECT_THAT(message, HasSubstr(reason));
    }
}

TEST_F(CommandLines, AKeyPairsWithTheOtherOfTheDefaults)
{
    // Only the router key is given as an option; the certificate that completes the pair comes
    // from the defaults, and the option replaces the old router key.
    defaults.certificate = Certificate::Generate({"built-in"});
    defaults.routerKey = Certificate::Generate({"old-router"}).PublicKey();
    const CommandLine line = Read({"--router-key", "{router}"}, {});
    EXPECT_EQ(line.settings.routerKey, router.PublicKey());
    EXPECT_EQ(line.settings.certificate->SecretKey(), defaults.certificate->SecretKey());

    // The defaults still hold a router key, but with no certificate from any source the pair is
    // incomplete again.
    defaults.certificate.reset();
    EXPECT_THAT(Refusal<std::invalid_argument>({"--router-key", "{router}"}, {}), HasSubstr("go together"));
}

TEST_F(CommandLines, AnUnusableCertificateIsRefusedNamingTheFileNotItsSecret)
{
    // Nothing is ever written to this path, so opening it fails.
    const std::string missing = directory.File("missing.key");
    struct Case
    {
        std::vector<std::string> words;
        std::string file;
        const char * reason;
    };
#if defined(_WIN32)
    const char * const readableByOthers = "make it its owner's alone";
#else
    const char * const readableByOthers = "group or others may read";
#endif
    // The second case gives the same file to both options: it is accepted as this peer's secret
    // and refused as the router's key. Each message must name the file at fault, not merely the
    // option.
    const Case cases[] = {
        {{"--curve-secret", "{public}", "--router-key", "{router}"}, minePath, readableByOthers},
        {{"--curve-secret", "{secret}", "--router-key", "{secret}"},
         Certificate::SecretPath(minePath),
         "holds a secret key"},
        {{"--curve-secret", "{secret}", "--router-key", missing}, missing, "cannot open it"},
    };
    for (const Case & refused : cases)
    {
        const std::string message = Refusal<CertificateError>(refused.words, {});
        EXPECT_THAT(message, HasSubstr(refused.file));
        EXPECT_THAT(message, HasSubstr(refused.reason));
        // The secret key must stay out of the message even when the file that holds it is the one
        // refused.
        EXPECT_THAT(message, Not(HasSubstr(mine.SecretKey())));
    }
}

TEST(CommandLineArguments, AnEmptyArgvIsNothingAndANullOneIsRefused)
{
    const char * const none[] = {nullptr};
    EXPECT_TRUE(CommandLine::Read(0, none).arguments.empty());
    EXPECT_THROW(CommandLine::Read(2, nullptr), std::invalid_argument);
    // The null at index 1 lies within the count of 3 and is refused; the one at the end lies
    // outside it and is just the usual terminator.
    const char * const holed[] = {"program", nullptr, "x", nullptr};
    EXPECT_THROW(CommandLine::Read(3, holed), std::invalid_argument);
}

} // namespace
