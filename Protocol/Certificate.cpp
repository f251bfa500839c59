/*
 * Makes CURVE key pairs and turns them into certificate texts and back. On reading,
 * ReadCertificateFile fetches the whole text, Parse picks out the keys and names and checks the
 * form of the keys, and the two readers then decide whether a secret key must be absent or must
 * match the public one. Writing builds both texts around one shared block, creates the secret file
 * first and takes it away again when the public one cannot be written. Faults in a file's contents
 * are thrown as CertificateError with the path and, where one applies, the line.
 */
#include "Protocol/Certificate.h"

#include "Protocol/CertificateError.h"
#include "Protocol/LogText.h"
#include "Protocol/detail/CertificateFile.h"

#include <zmq.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace Kelstra::Tandrel::Protocol {

namespace {

constexpr std::size_t z85KeySize = 40;
[[noreturn]] void Fail(const std::string & path, const std::string & what)
{
    throw CertificateError("certificate " + path + ": " + what);
}

[[noreturn]] void FailAt(const std::string & path, std::size_t line, const std::string & what)
{
    Fail(path, "line " + std::to_string(line) + ": " + what);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The value of a ZPL property: a text in double or single quotes, or bare up to a comment.
std::string Value(std::string_view text, const std::string & path, std::size_t line)
{
    text = Trim(text);
    if (!text.empty() && (text.front() == '"' || text.front() == '\''))
    {
        // The closing quote must be of the same kind as the opening one, so the other kind may
        // stand inside. In "a b" # note it is found at index 4, and characters 1 to 3 are the
        // value.
        const std::size_t end = text.find(text.front(), 1);
        if (end == std::string_view::npos)
            FailAt(path, line, "a quoted value without its closing quote");
        const std::string_view rest = Trim(text.substr(end + 1));
        if (!rest.empty() && rest.front() != '#')
            FailAt(path, line, "text after the quoted value: '" + LogText(rest) + "'");
        return std::string(text.substr(1, end - 1));
    }
    // Without a '#' find gives npos and substr takes the whole text. '#' is itself a Z85
    // character, so an unquoted key that has one is cut there and fails the length check in
    // CheckKey; the quotes that Write puts round keys prevent this.
    return std::string(Trim(text.substr(0, text.find('#'))));
}

void CheckKey(const std::string & key, const char * which, const std::string & path, std::size_t line)
{
    if (key.size() != z85KeySize)
        FailAt(path, line,
               std::string(which) + " has " + std::to_string(key.size()) +
                   " characters, a Z85 key has 40 (truncated?)");
    if (!Certificate::IsKey(key))
        FailAt(path, line, std::string(which) + " is not a Z85 text: '" + LogText(key) + "'");
}

// What Parse found, with the names not yet split. An empty key means that the file had none, since
// an empty value is refused; the line numbers let checks made after the loop still point at the
// key's line.
struct Contents
{
    std::string publicKey;
    std::string secretKey;
    std::string names;
    std::size_t publicLine = 0;
    std::size_t secretLine = 0;
};

// Reads the ZPL text: sections start at the line's first column, their properties are indented
// ("key = value"); comments start with '#'. Only the sections "metadata" and "curve" matter here;
// any other is skipped, as are metadata other than the names.
Contents Parse(const std::string & text, const std::string & path)
{
    // libzmq takes keys as C strings, which end at the first zero byte, while std::string counts
    // on past it; refusing the byte keeps both views of a key the same.
    if (text.find('\0') != std::string::npos)
        Fail(path, "holds a zero byte; it is not a certificate");
    Contents contents;
    std::string section;
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++number;
        // Trim leaves a carriage return alone, so without this a blank line ending in CR LF would
        // be taken for a section header and end the current section.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string_view content = Trim(line);
        if (content.empty() || content.front() == '#')
            continue;
        if (!IsBlank(line.front()))
        {
            section = std::string(Trim(content.substr(0, content.find('#'))));
            continue;
        }
        // The first '=' splits the line; '=' is also a Z85 character, and later ones stay in the
        // value.
        const std::size_t equals = content.find('=');
        if (equals == std::string_view::npos)
            FailAt(path, number, "expected 'key = value', got '" + LogText(content) + "'");
        const std::string_view key = Trim(content.substr(0, equals));
        std::string * field = nullptr;
        if (section == "curve" && key == "public-key")
        {
            field = &contents.publicKey;
            contents.publicLine = number;
        }
        else if (section == "curve" && key == "secret-key")
        {
            field = &contents.secretKey;
            contents.secretLine = number;
        }
        else if (section == "metadata" && key == "name")
            field = &contents.names;
        else
            continue;
        // As an empty value is refused below, a field that holds text was set before, in this
        // section or in an earlier one of the same name.
        if (!field->empty())
            FailAt(path, number, std::string(key) + " a second time");
        *field = Value(content.substr(equals + 1), path, number);
        if (field->empty())
            FailAt(path, number, std::string(key) + " is empty");
    }
    // Both kinds of file need a public key. A missing secret key is no error here: ReadPublic and
    // ReadSecret judge that.
    if (contents.publicKey.empty())
        Fail(path, "no public-key in a curve section (truncated?)");
    CheckKey(contents.publicKey, "public-key", path, contents.publicLine);
    if (!contents.secretKey.empty())
        CheckKey(contents.secretKey, "secret-key", path, contents.secretLine);
    return contents;
}

std::vector<std::string> SplitNames(const std::string & names)
{
    std::vector<std::string> split;
    std::size_t start = 0;
    while (start < names.size())
    {
        // After the last space find gives npos, which min turns into the size. Two spaces in a row
        // give end == start and add no name.
        const std::size_t end = std::min(names.find(' ', start), names.size());
        if (end > start)
            split.push_back(names.substr(start, end - start));
        start = end + 1;
    }
    return split;
}

std::string Banner(const char * what)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    ::localtime_s(&local, &now);
#else
    ::localtime_r(&now, &local);
#endif
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    return std::string("#   ****  Generated on ") + date + " by tandrel keygen  ****\n#   ZeroMQ CURVE " + what + "\n";
}

} // namespace

Certificate Certificate::Generate(const std::vector<std::string> & names)
{
    if (names.empty())
        throw std::invalid_argument("a certificate needs at least one member name");
    for (const std::string & name : names)
    {
        // A space would split the name in two on reading, and a double quote would end the quoted
        // value early. Bytes above 0x7f fail whether char is signed or not: as negative numbers
        // they are below ' ', otherwise they are not below 0x7f.
        const bool printable = std::all_of(
            name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7f && c != '"' && c != '\'' && c != '#'; });
        if (name.empty() || !printable)
            throw std::invalid_argument("the member name '" + LogText(name) +
                                        "' cannot go in a certificate: it must be printable characters without "
                                        "spaces, quotes or '#'");
    }
    char publicKey[z85KeySize + 1];
    char secretKey[z85KeySize + 1];
    if (zmq_curve_keypair(publicKey, secretKey) != 0)
        throw std::runtime_error(std::string("cannot make a CURVE key pair: ") + zmq_strerror(zmq_errno()));
    Certificate certificate;
    certificate.m_publicKey = publicKey;
    certificate.m_secretKey = secretKey;
    certificate.m_names = names;
    return certificate;
}

Certificate Certificate::ReadPublic(const std::string & path)
{
    const Contents contents = Parse(ReadCertificateFile(path, false), path);
    if (!contents.secretKey.empty())
        FailAt(path, contents.secretLine,
               "a public certificate that holds a secret key; hand out the .key file, never the secret one");
    Certificate certificate;
    certificate.m_publicKey = contents.publicKey;
    certificate.m_names = SplitNames(contents.names);
    return certificate;
}

Certificate Certificate::ReadSecret(const std::string & path)
{
    const Contents contents = Parse(ReadCertificateFile(path, true), path);
    if (contents.secretKey.empty())
        Fail(path, "no secret-key in its curve section: this is a public certificate (or truncated)");
    // The public key is computed again from the secret one and compared with the one in the file.
    // The call's result is tested first because derived may hold nothing when it fails.
    char derived[z85KeySize + 1];
    if (zmq_curve_public(derived, contents.secretKey.c_str()) != 0 || contents.publicKey != derived)
        FailAt(path, contents.secretLine, "the secret-key does not belong to the public-key (the file was changed)");
    Certificate certificate;
    certificate.m_publicKey = contents.publicKey;
    certificate.m_secretKey = contents.secretKey;
    certificate.m_names = SplitNames(contents.names);
    return certificate;
}

bool Certificate::IsKey(const std::string & text)
{
    // 40 characters decode to 32 bytes. The length is tested before the decoding, which writes as
    // many bytes as the text calls for and would overrun the array with a longer one.
    std::uint8_t bytes[32];
    return text.size() == z85KeySize && zmq_z85_decode(bytes, text.c_str()) != nullptr;
}

std::string Certificate::SecretPath(const std::string & publicPath) { return publicPath + "_secret"; }

void Certificate::Write(const std::string & publicPath) const
{
    if (!HasSecret())
        throw std::logic_error("Certificate::Write: a public certificate has no pair to write");
    std::string names;
    for (const std::string & name : m_names)
        names += (names.empty() ? "" : " ") + name;
    // The block ends inside the curve section, so the secret-key line appended to it for the
    // secret file lands in that section.
    const std::string metadata = "\nmetadata\n    name = \"" + names + "\"\ncurve\n    public-key = \"" + m_publicKey +
        "\"\n";
    const std::string secretPath = SecretPath(publicPath);
    WriteCertificateFile(secretPath,
                         Banner("**Secret** Certificate") +
                             "#   DO NOT PROVIDE THIS FILE TO OTHER USERS nor change its permissions.\n" + metadata +
                             "    secret-key = \"" + m_secretKey + "\"\n",
                         true);
    try
    {
        WriteCertificateFile(publicPath,
                             Banner("Public Certificate") +
                                 "#   Exchange securely, or use a secure mechanism to verify the contents\n"
                                 "#   of this file after exchange.\n" +
                                 metadata,
                             false);
    }
    catch (const CertificateError &)
    {
        // An existing secret file makes the first write throw before the try, so the one removed
        // here was created by this call.
        RemoveCertificateFile(secretPath);
        throw;
    }
}

} // namespace Kelstra::Tandrel::Protocol
