// Router's ranges in the DLL's export table. A program that reads one (the tandrel command, for its
// options' checks) imports it from the DLL, which exports an inline variable of an exported class only
// where one of its own sources uses it: this one uses each. CMake compiles it on Windows only; the
// guard leaves it empty for the tools that read every source.
#if defined(_WIN32)
#include "Router/Router.h"

namespace Kelstra::Tandrel {

// Not exported itself; external, so that it is kept.
extern const void * const routerRanges[];
const void * const routerRanges[] = {
    &Router::checkIntervalRange,   &Router::maxTaskSizeRange,   &Router::maxNameSizeRange,
    &Router::maxVersionsRange,     &Router::maxMembersRange,    &Router::maxOutstandingRange,
    &Router::outstandingTimeRange, &Router::queueSizeRange,     &Router::peerQueueBytesRange,
    &Router::totalQueueBytesRange, &Router::statsIntervalRange,
};

} // namespace Kelstra::Tandrel
#endif
