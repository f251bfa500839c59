#pragma once

#include <string>

namespace Kelstra::Tandrel::Tools {

// A TCP port on 127.0.0.1 that was free a moment ago (the kernel's pick for port 0). Another process
// may take it before the caller binds it; callers that cannot retry use ipc endpoints instead.
// Throws std::system_error when no socket can be made.
int FindFreeLoopbackPort();

// "tcp://127.0.0.1:" followed by the port.
std::string LoopbackEndpoint(int port);

} // namespace Kelstra::Tandrel::Tools
