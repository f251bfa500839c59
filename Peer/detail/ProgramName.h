#pragma once

#include <string>

namespace Kelstra::Tandrel::Peer {

// The running program's file name without its folders (and without ".exe" on Windows); empty when
// the system does not say.
std::string ProgramName();

} // namespace Kelstra::Tandrel::Peer
