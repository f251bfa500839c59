/*
 * Converts versions to and from text, and compares and moves them. Text is split or joined at an
 * underscore here, while the numeric part goes through the Core::Util functions with the shared
 * separator. Equality and order both take in the name, so two APIs with equal numbers stay
 * distinct.
 */
#include "IPC/Version/ApiVersion.h"

#include "Core/VersionUtil.h"

#include <ostream>
#include <tuple>
#include <utility>

namespace Kelstra::Tandrel {

namespace {

// Made once rather than at every conversion; a function's static, so that conversions made while
// other translation units initialise their statics find it built.
const std::string & Separator()
{
    static const std::string separator(".");
    return separator;
}

} // namespace

ApiVersion::ApiVersion(int major, int minor, int build, int revision, const std::string & name)
    : version{major, minor, build, revision}
    , name(name)
{
}

ApiVersion::ApiVersion(const Core::Version & version, const std::string & name)
    : version(version)
    , name(name)
{
}

ApiVersion::ApiVersion(const ApiVersion & other) = default;

// A moved-from std::string has an unspecified value, so the source's name is cleared explicitly.
ApiVersion::ApiVersion(ApiVersion && other) noexcept
    : version(other.version)
    , name(std::move(other.name))
{
    other.name.clear();
}

ApiVersion & ApiVersion::operator=(const ApiVersion & other) = default;

ApiVersion & ApiVersion::operator=(ApiVersion && other) noexcept
{
    // Without this test a self-move would end in clear() and lose the name.
    if (this != &other)
    {
        version = other.version;
        name = std::move(other.name);
        other.name.clear();
    }
    return *this;
}

ApiVersion::~ApiVersion() = default;

bool ApiVersion::operator==(const ApiVersion & other) const noexcept
{
    return version == other.version && name == other.name;
}

bool ApiVersion::operator!=(const ApiVersion & other) const noexcept { return !(*this == other); }

bool ApiVersion::operator<(const ApiVersion & other) const noexcept
{
    // Ties references, so no component is copied. Revision stands before build: build 9, revision
    // 0 sorts before build 0, revision 1 when major and minor are equal.
    const auto key = [](const ApiVersion & v) {
        return std::tie(v.version.major, v.version.minor, v.version.revision, v.version.build);
    };
    if (key(*this) != key(other))
        return key(*this) < key(other);
    // std::string compares through char_traits<char>, which orders bytes as unsigned char.
    return name < other.name;
}

ApiVersion ApiVersion::FromString(const std::string & text)
{
    const std::size_t underscore = text.find('_');
    if (underscore == std::string::npos)
        return ApiVersion(Core::Util::VersionFromString(text, Separator()), std::string());
    return ApiVersion(Core::Util::VersionFromString(text.substr(0, underscore), Separator()),
                      text.substr(underscore + 1));
}

std::string ApiVersion::ToString(const ApiVersion & version)
{
    std::string text = Core::Util::VersionToString(version.version, 0, Separator());
    if (!version.name.empty())
    {
        text += '_';
        text += version.name;
    }
    return text;
}

std::string ApiVersion::ToString() const { return ToString(*this); }

std::ostream & operator<<(std::ostream & stream, const ApiVersion & version)
{
    return stream << ApiVersion::ToString(version);
}

} // namespace Kelstra::Tandrel
