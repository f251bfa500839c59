// Certificates: a written pair reads back with the files' modes, and every damaged file is refused with
// a message that names it, as is every name that is not a regular file, without waiting on it. Interoperation with
// pyzmq's zmq.auth is in tests/Router/curve_peer.py.
#include "support/SocketFile.h"
#include "support/TempDirectory.h"

#include "Protocol/Certificate.h"
#include "Protocol/CertificateError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel::Protocol;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Tests how a key pair is written to files and read back, and how files that cannot be
// certificates are refused. The fixture writes a fresh pair into a temporary directory and keeps
// both texts. Tests damage a copy of such a text, write it under another name and compare the
// error with the expected reason. Refusals are collected by RefusalOf, which reads on a second
// thread so that a read which blocks becomes a failure and does not stop the run.
std::string Read(const std::string & path)
{
    std::ifstream file(path);
    // Copies every byte, white space included. A file that cannot be opened gives an empty string
    // and no error.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteText(const std::string & path, const std::string & text, mode_t mode = 0600)
{
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the mode changes. The mode is set by chmod because the umask could take bits away from one
    // given at creation, and the tests need exact modes.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

unsigned Mode(const std::string & path)
{
    // The empty braces set all fields to zero, so a failed stat shows up as mode 0.
    struct stat status
    {
    };
    ::stat(path.c_str(), &status);
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100600, a regular
    // file, becomes 0600.
    return status.st_mode & 07777;
}

std::string Replaced(std::string text, const std::string & from, const std::string & to)
{
    const std::string::size_type at = text.find(from);
    // If the text to replace is missing, the result would be an undamaged certificate, so that is
    // reported here as a failure of its own.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The message of the CertificateError that reading path throws, read on a thread of its own: a read
// that waits on a FIFO fails the test instead of hanging it, and is freed by a writer.
std::string RefusalOf(const std::string & path, bool secret)
{
    // std::launch::async is needed: a deferred call would run only inside get(), on this thread,
    // and the timeout below could never show. The reference to path is good for the whole read,
    // because get() is reached before this function returns.
    auto reading = std::async(std::launch::async, [&path, secret] {
        try
        {
            if (secret)
                Certificate::ReadSecret(path);
            else
                Certificate::ReadPublic(path);
        }
        catch (const CertificateError & error)
        {
            return std::string(error.what());
        }
        // Refusal compares with this exact text, so the two must be changed together.
        return std::string("read without an error");
    });
    if (reading.wait_for(5s) == std::future_status::timeout)
    {
        ADD_FAILURE() << "the read waits on " << path;
        // Opening the other end of the FIFO releases a reader that is blocked in open. O_NONBLOCK
        // keeps this call from blocking in its turn if no reader is there.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        // Gives the reader time to finish its open while a writer exists; after the close it sees
        // the end of the file.
        std::this_thread::sleep_for(100ms);
        ::close(writer);
    }
    // Waits for the thread to end, which is why a blocked read has to be released first. An
    // exception other than CertificateError is thrown again here.
    return reading.get();
}

// Each test gets its own object, and so its own directory and key pair.
class Certificates : public testing::Test
{
protected:
    void SetUp() override
    {
        // One call writes both files, the secret one at secretPath.
        pair.Write(publicPath);
        publicText = Read(publicPath);
        secretText = Read(secretPath);
    }

    // The message of the CertificateError that read throws on text written to a file, or a failure.
    std::string Refusal(const std::string & text, bool secret, mode_t mode = 0600)
    {
        const std::string path = directory.File(secret ? "bad.key_secret" : "bad.key");
        // The default mode lets nobody but the owner in, so a damaged secret file is refused for
        // its text and not for its permissions.
        WriteText(path, text, mode);
        std::string message = RefusalOf(path, secret);
        EXPECT_NE(message, "read without an error") << text;
        EXPECT_THAT(message, HasSubstr(path)) << "the message names the file";
        return message;
    }

    // Must stay declared before the paths: members are initialised in this order, and publicPath
    // needs directory, as secretPath needs publicPath.
    TempDirectory directory;
    const Certificate pair = Certificate::Generate({"worker", "backup"});
    const std::string publicPath = directory.File("worker.key");
    const std::string secretPath = Certificate::SecretPath(publicPath);
    std::string publicText;
    std::string secretText;
};

TEST_F(Certificates, APairIsWrittenForItsOwnerAndReadsBack)
{
    EXPECT_EQ(secretPath, directory.File("worker.key_secret"));
    EXPECT_EQ(Mode(secretPath), 0600U);
    EXPECT_EQ(Mode(publicPath), 0644U);
    // The names share one value, separated by a space, which is why a single name may not contain
    // one.
    EXPECT_THAT(publicText, HasSubstr("name = \"worker backup\""));
    EXPECT_THAT(publicText, testing::Not(HasSubstr(pair.SecretKey())));

    const Certificate mine = Certificate::ReadSecret(secretPath);
    EXPECT_EQ(mine.PublicKey(), pair.PublicKey());
    EXPECT_EQ(mine.SecretKey(), pair.SecretKey());
    EXPECT_THAT(mine.Names(), ElementsAre("worker", "backup"));
    const Certificate theirs = Certificate::ReadPublic(publicPath);
    EXPECT_EQ(theirs.PublicKey(), pair.PublicKey());
    EXPECT_FALSE(theirs.HasSecret());
    EXPECT_THAT(theirs.Names(), ElementsAre("worker", "backup"));

    // A deployment's key is never replaced by accident.
    EXPECT_THROW(Certificate::Generate({"worker"}).Write(publicPath), CertificateError);
    // The refused Write must have left both files as they were, not just thrown.
    EXPECT_EQ(Read(publicPath), publicText);
    EXPECT_EQ(Read(secretPath), secretText);
    // A certificate read from a public file has no secret key to write. The target name is new, so
    // an existing file cannot be the cause.
    EXPECT_THROW(Certificate::ReadPublic(publicPath).Write(directory.File("other.key")), std::logic_error);
}

TEST_F(Certificates, TheirFormatReadsAsOtherToolsWriteIt)
{
    // Bare values, other metadata, comments after values, CRLF line ends and an unknown section.
    const std::string text = "#   ZeroMQ CURVE Public Certificate\r\n\r\nmetadata\r\n    email = a@b.c\r\n"
                             "    name = calc  # the calculator\r\ncurve\r\n    public-key = '" +
        pair.PublicKey() + "'\r\nextra\r\n    anything = \"at all\"\r\n";
    WriteText(directory.File("calc.key"), text);
    const Certificate read = Certificate::ReadPublic(directory.File("calc.key"));
    // The key was in single quotes here, while the files written by Write use double quotes.
    EXPECT_EQ(read.PublicKey(), pair.PublicKey());
    EXPECT_THAT(read.Names(), ElementsAre("calc"));
}

TEST_F(Certificates, DamagedFilesAreRefusedWithWhatIsWrong)
{
    // A well-formed secret key of another pair, so that only the check of the two keys against
    // each other can refuse it.
    const std::string otherSecret = Certificate::Generate({"x"}).SecretKey();
    // Has to match the written line character by character, or Replaced reports that it was not
    // found.
    const std::string keyLine = "public-key = \"" + pair.PublicKey() + "\"";
    struct Case
    {
        const char * what;
        // A function, so each text is built only when its row is tried.
        std::function<std::string()> text;
        bool secret;
        const char * reason;
    };
    // Each row breaks one thing. The cut at 30 leaves the 14 characters of public-key = " and 16
    // of the key, so the closing quote is missing. The comma takes the place of the key's first
    // character, which keeps the length at 40 and leaves the alphabet as the only reason.
    const Case cases[] = {
        {"empty", [] { return std::string(); }, false, "no public-key"},
        {"cut before its keys", [&] { return publicText.substr(0, publicText.find("curve")); }, false, "no public-key"},
        {"cut inside the key", [&] { return publicText.substr(0, publicText.find(keyLine) + 30); }, false,
         "closing quote"},
        {"a key cut short", [&] { return Replaced(publicText, pair.PublicKey(), pair.PublicKey().substr(0, 39)); },
         false, "39 characters, a Z85 key has 40"},
        {"a character outside Z85",
         [&] { return Replaced(publicText, pair.PublicKey(), "," + pair.PublicKey().substr(1)); }, false,
         "not a Z85 text"},
        {"a line that is no property", [&] { return Replaced(publicText, keyLine, keyLine + "\n    oops"); }, false,
         "line 10: expected 'key = value'"},
        {"the key twice", [&] { return publicText + "    " + keyLine + "\n"; }, false, "public-key a second time"},
        {"text after a quoted value", [&] { return Replaced(publicText, keyLine, keyLine + " x"); }, false,
         "text after the quoted value"},
        {"a secret in a public file", [&] { return secretText; }, false, "holds a secret key"},
        {"a public file as the secret", [&] { return publicText; }, true, "no secret-key"},
        {"another pair's secret", [&] { return Replaced(secretText, pair.SecretKey(), otherSecret); }, true,
         "does not belong to the public-key"},
        {"a zero byte", [&] { return publicText + std::string(1, '\0'); }, false, "zero byte"},
        {"too large", [] { return std::string(70000, '#'); }, false, "too large"},
    };
    for (const Case & refused : cases)
        EXPECT_THAT(Refusal(refused.text(), refused.secret), HasSubstr(refused.reason)) << refused.what;
}

TEST_F(Certificates, ASecretFileThatOthersMayUseOrAMissingOneIsRefused)
{
    // The text is valid, so the mode alone is refused: reading by the group, reading by others,
    // writing by the group, and reading by both.
    for (const mode_t mode : {0640, 0604, 0620, 0644})
        EXPECT_THAT(Refusal(secretText, true, mode), HasSubstr("chmod 600")) << std::oct << mode;
    ::chmod(secretPath.c_str(), 0400);
    EXPECT_EQ(Certificate::ReadSecret(secretPath).SecretKey(), pair.SecretKey()) << "its owner's alone, read-only";
    const std::string missing = directory.File("missing.key");
    EXPECT_THROW(
        {
            try
            {
                Certificate::ReadPublic(missing);
            }
            catch (const CertificateError & error)
            {
                EXPECT_THAT(error.what(), HasSubstr(missing + ": cannot open it: No such file or directory"));
                // Thrown again after the message is checked, since EXPECT_THROW has to see the
                // exception itself.
                throw;
            }
        },
        CertificateError);
}

TEST_F(Certificates, ANameThatIsNoRegularFileOrTooLargeIsRefusedWithoutWaitingOnIt)
{
    const std::string fifo = directory.File("fifo.key");
    // No one opens this FIFO for writing, so a plain open for reading would block; RefusalOf
    // reports that after five seconds.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = directory.File("folder.key");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string socketPath = directory.File("socket.key");
    const SocketFile socketFile(socketPath);
    const std::string linkToFifo = directory.File("link.key");
    // The link is followed: the expected message speaks of the FIFO behind it but names the link's
    // path.
    ASSERT_EQ(::symlink(fifo.c_str(), linkToFifo.c_str()), 0);
    const std::string tooLarge = directory.File("large.key");
    // Filled up to 65537 bytes, one above the bound.
    WriteText(tooLarge, publicText + std::string(65536 - publicText.size() + 1, '#'));
    // At the bound, a certificate still reads.
    const std::string atTheBound = directory.File("bound.key");
    // The filler is one shorter than the space left and the line feed takes the last byte, which
    // makes exactly 65536. A # starts a comment, so the filler adds no property.
    WriteText(atTheBound, publicText + std::string(65536 - publicText.size() - 1, '#') + "\n");
    EXPECT_EQ(Certificate::ReadPublic(atTheBound).PublicKey(), pair.PublicKey());

    struct Case
    {
        std::string path;
        const char * reason;
    };
    const Case cases[] = {
        {fifo, "a FIFO, not a regular file; a certificate is read from a regular file only"},
        {linkToFifo, "a FIFO, not a regular file"},
        {folder, "a directory, not a regular file"},
        {socketPath, "a socket, not a regular file"},
        {"/dev/null", "a character device, not a regular file"},
        {tooLarge, "65537 bytes, too large for a certificate (one is a few hundred bytes; at most 65536 are read)"},
    };
    // Both ways of reading must give the same reason. /dev/null is open to all users, so for a
    // secret the kind of file has to be reported before its mode.
    for (const Case & refused : cases)
        for (const bool secret : {false, true})
            EXPECT_THAT(RefusalOf(refused.path, secret),
                        HasSubstr("certificate " + refused.path + ": " + refused.reason))
                << (secret ? "ReadSecret" : "ReadPublic");
}

TEST(CertificateNames, ANameThatTheFormatCannotHoldIsRefused)
{
    // These would be misread in the file: a space separates names, a quote ends the value and a #
    // starts a comment. The empty name and control characters are refused too.
    for (const char * name : {"", "two words", "quo\"te", "hash#", "tab\t", "\x01"})
        EXPECT_THROW(Certificate::Generate({name}), std::invalid_argument) << name;
    // A certificate needs at least one name.
    EXPECT_THROW(Certificate::Generate({}), std::invalid_argument);
}

} // namespace
