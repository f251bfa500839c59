#pragma once

#include "Core/DataStore.h"

namespace Kelstra::Core {

// The rule for an object read with the same key more than once: the last value wins, in the place of
// the first, as Insert would do; the later members go. Used by the JSON reader, not installed.
void RemoveDuplicateKeys(DataStore::Object & members);

} // namespace Kelstra::Core
