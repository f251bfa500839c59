#pragma once

#include <chrono>
#include <functional>

// What StopSignals needs of its platform: handlers that note SIGINT and SIGTERM (a console's Ctrl+C
// and Ctrl+Break on Windows) process-wide, and the waits for them. One set is installed at a time.
namespace Kelstra::Tandrel::Peer::SignalHandlers {

// Installs the handlers; with actions, RunActions gets every signal. Throws std::logic_error while
// installed already, std::system_error when they cannot be set up, having undone what it did.
void Install(bool withActions);
// Removes the handlers: once it returns, no handler runs and no signal is noted any more.
void Remove();
// Calls act with every signal noted, in their order, until EndActions; acts on every signal noted
// before EndActions before it returns. On a thread of its own.
void RunActions(const std::function<void(int)> & act);
void EndActions();
// Frees what Install set up, after Remove and after RunActions returned; another Install may follow.
void Release();

// The first signal noted since Install (SIGINT or SIGTERM), 0 before one. Any thread.
int FirstSignal() noexcept;
// Until a signal was noted or deadline passed (time_point::max(): no deadline); whether one was.
bool WaitUntil(std::chrono::steady_clock::time_point deadline);

} // namespace Kelstra::Tandrel::Peer::SignalHandlers
