#pragma once

#include "Peer/Values.h"

#include <string>
#include <vector>

namespace Kelstra::Tandrel::Tools {

// The documents that --json prints: one JSON object on one line. Texts are written as the task texts
// carry them: a byte that is not UTF-8 stays as it is, control bytes are escaped.
class JsonOutput
{
public:
    // {"results":[{"type":"int","value":42},{"type":"string","value":"two\nlines"}]}: a value of type
    // int, double or bool whose text reads as one is a JSON number or boolean; any other value (a
    // type of the application's, inf or nan, a text that does not read as its type) is its text.
    static std::string Results(const Peer::Values & values);
    // {"KEY":["a","b"]}
    static std::string Texts(const std::string & key, const std::vector<std::string> & texts);
};

} // namespace Kelstra::Tandrel::Tools
