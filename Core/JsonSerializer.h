#pragma once

#include "Core/DataStore.h"
#include "Core/IDataInput.h"
#include "Core/IDataOutput.h"

namespace Kelstra::Core {

// Writes a value tree as compact JSON text and reads it back. Texts are bytes: whatever a string
// holds (zero bytes, control characters, bytes that are not UTF-8) is written so that reading gives
// it back unchanged.
class TANDREL_EXPORT JsonSerializer
{
public:
    static void Serialize(const DataStore & value, const DataOutputPtr & output);

    // Throws DataError for malformed text, naming Boost.JSON's reason and the offset. Nesting is
    // limited to 64 levels. Of duplicate keys in one object the last one wins.
    static DataStore Deserialize(const DataInputPtr & input);

    static constexpr std::size_t maxDepth = 64;

private:
    class Reader;
    class Writer;
};

} // namespace Kelstra::Core
