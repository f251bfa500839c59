#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Kelstra::Tandrel::Routing {

// The peers that a CURVE router lets in: each public key (its Z85 text) with the member names it may
// register, read from a folder of public certificates, every file in it whose name ends in ".key"
// (the names pyzmq's and czmq's tools give them), the names from each one's metadata. A plain value.
class AllowList
{
public:
    // The refusals that LeftOut keeps the texts of; the others are only counted.
    static constexpr std::size_t s_leftOutKept = 64;

    // Reads every certificate of directory. A name that is not a regular file (a FIFO, a directory, a
    // socket, a device, or a file gone meanwhile) is left out, never opened to wait on, and the others
    // are read. Throws Protocol::CertificateError naming the directory when it cannot be read, or the file
    // that cannot be used: unreadable, malformed, without a name, or with a key that another file of
    // the folder also holds.
    static AllowList Read(const std::string & directory);

    // Whether key may connect at all.
    bool Contains(std::string_view key) const { return m_names.find(key) != m_names.end(); }
    // Whether key may register name: one of its names, or an instance (GROUP#INSTANCE) of one.
    bool Allows(std::string_view key, std::string_view name) const;
    std::size_t Size() const noexcept { return m_names.size(); }
    // Why each of the first s_leftOutKept names left out was, each naming its file.
    const std::vector<std::string> & LeftOut() const noexcept { return m_leftOut; }
    std::size_t LeftOutCount() const noexcept { return m_leftOutCount; }

private:
    std::map<std::string, std::vector<std::string>, std::less<>> m_names;
    std::vector<std::string> m_leftOut;
    std::size_t m_leftOutCount = 0;
};

} // namespace Kelstra::Tandrel::Routing
