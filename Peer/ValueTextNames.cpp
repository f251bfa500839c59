// ValueText's type names in the DLL's export table. A program that takes one by reference (the typed
// handlers do) imports it from the DLL, which exports an inline variable of an exported class only
// where one of its own sources uses it: this one uses each. CMake compiles it on Windows only; the
// guard leaves it empty for the tools that read every source.
#if defined(_WIN32)
#include "Peer/ValueText.h"

#include <cstdint>
#include <string>

namespace Kelstra::Tandrel::Peer {

// Not exported itself; external, so that it is kept.
extern const void * const valueTextTypeNames[];
const void * const valueTextTypeNames[] = {
    &ValueText<std::int64_t>::typeName, &ValueText<std::uint64_t>::typeName, &ValueText<double>::typeName,
    &ValueText<float>::typeName,        &ValueText<long double>::typeName,   &ValueText<bool>::typeName,
    &ValueText<std::string>::typeName,
};

} // namespace Kelstra::Tandrel::Peer
#endif
