#pragma once

#include "Core/Export.h"
#include "Core/Version.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace Kelstra::Tandrel {

// One version of a messaging API: four components and the API's name.
// Text form: the components joined by ".", then "_" and the name when the name is not empty.
class TANDREL_EXPORT ApiVersion
{
public:
    ApiVersion(int major, int minor, int build, int revision, const std::string & name);
    ApiVersion(const Core::Version & version, const std::string & name);
    ApiVersion(const ApiVersion & other);
    // The source keeps its components and is left with an empty name.
    ApiVersion(ApiVersion && other) noexcept;
    ApiVersion & operator=(const ApiVersion & other);
    ApiVersion & operator=(ApiVersion && other) noexcept;
    ~ApiVersion();

    bool operator==(const ApiVersion & other) const noexcept;
    bool operator!=(const ApiVersion & other) const noexcept;
    // Orders by components 1, 2, 4, 3 (component 4 before 3: peers rely on it), then the name's bytes.
    bool operator<(const ApiVersion & other) const noexcept;

    // The name is everything after the first "_"; the part before it goes to the version parser,
    // whose std::invalid_argument passes through.
    static ApiVersion FromString(const std::string & text);
    static std::string ToString(const ApiVersion & version);
    std::string ToString() const;

    std::int32_t GetMajor() const noexcept { return version.major; }
    std::int32_t GetMinor() const noexcept { return version.minor; }
    std::int32_t GetBuild() const noexcept { return version.build; }
    std::int32_t GetRevision() const noexcept { return version.revision; }
    const Core::Version & GetCoreVersion() const noexcept { return version; }
    const std::string & GetName() const noexcept { return name; }

private:
    Core::Version version;
    std::string name;
};

TANDREL_EXPORT std::ostream & operator<<(std::ostream & stream, const ApiVersion & version);

} // namespace Kelstra::Tandrel
