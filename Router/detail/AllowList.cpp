/*
 * Loads a folder of certificates into a map from key to names, which Allows then searches without
 * touching the folder again. Read lists the paths, sorts them and reads each one; a regular file
 * that cannot be used fails the whole read, while names that are no regular files are counted and
 * skipped.
 */
#include "Router/detail/AllowList.h"

#include "Protocol/Certificate.h"
#include "Protocol/CertificateError.h"
#include "Protocol/MemberName.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace Kelstra::Tandrel::Routing {

AllowList AllowList::Read(const std::string & directory)
{
    std::vector<std::string> paths;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error))
        if (entry->path().extension() == ".key")
            paths.push_back(entry->path().string());
    // The loop ends at the last entry and at an error alike, so this tells a full listing from a
    // partial one.
    if (error)
        throw Protocol::CertificateError("allow-list " + directory + ": cannot read the directory: " + error.message());
    // In order, so that of two files with one key the same one is named every time.
    std::sort(paths.begin(), paths.end());
    AllowList list;
    std::map<std::string, std::string, std::less<>> fileOfKey;
    for (const std::string & path : paths)
    {
        std::optional<Protocol::Certificate> certificate;
        try
        {
            certificate = Protocol::Certificate::ReadPublic(path);
        }
        catch (const Protocol::CertificateError & refused)
        {
            // Not a certificate at all, so not one that was damaged: the folder's others still count.
            if (std::filesystem::is_regular_file(path, error))
                throw;
            // Only the texts are bounded: with 70 names left out, 64 texts are kept and the count
            // is 70.
            if (list.m_leftOut.size() < s_leftOutKept)
                list.m_leftOut.emplace_back(refused.what());
            ++list.m_leftOutCount;
            continue;
        }
        if (certificate->Names().empty())
            throw Protocol::CertificateError("certificate " + path +
                                             ": no member name in its metadata (name = \"NAME ...\"), so its key "
                                             "could register nothing");
        // emplace keeps the entry already there, so when a.key and b.key hold one key, the error
        // is about b.key and names a.key as the holder.
        const auto [known, added] = fileOfKey.emplace(certificate->PublicKey(), path);
        if (!added)
            throw Protocol::CertificateError("certificate " + path + ": holds the key of " + known->second +
                                             "; give each key one certificate, with all its names");
        list.m_names.emplace(certificate->PublicKey(), certificate->Names());
    }
    return list;
}

bool AllowList::Allows(std::string_view key, std::string_view name) const
{
    const auto names = m_names.find(key);
    if (names == m_names.end())
        return false;
    const auto named = [&names](std::string_view wanted) {
        return std::find(names->second.begin(), names->second.end(), wanted) != names->second.end();
    };
    // A key that may register a group's name may register any instance of it too.
    const std::optional<std::string_view> group = Protocol::MemberName::GroupOf(name);
    // A key with the name "db" may thus register "db#2", but one with only "db#2" may not register
    // "db".
    return named(name) || (group && named(*group));
}

} // namespace Kelstra::Tandrel::Routing
