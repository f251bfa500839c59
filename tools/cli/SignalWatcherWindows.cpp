// SignalWatcher on Windows, through the peer library's StopSignals. CMake compiles it there only; the
// guard leaves it empty for the tools that read every source.
#if defined(_WIN32)
#include "cli/SignalWatcher.h"

#include "Peer/StopSignals.h"

#include <glog/logging.h>

#include <utility>

namespace Kelstra::Tandrel::Tools {

void SignalWatcher::BlockStopSignals() {}

// Windows has no SIGHUP: hangUp is never called.
SignalWatcher::SignalWatcher(std::function<void()> stop, std::function<void()> hangUp)
    : m_stop(std::move(stop))
    , m_hangUp(std::move(hangUp))
    , m_signals(std::make_unique<Peer::StopSignals>([this] {
        if (m_closing)
            return;
        LOG(INFO) << "Received Ctrl+C or Ctrl+Break, stopping";
        m_stop();
    }))
{
}

SignalWatcher::~SignalWatcher()
{
    m_closing = true;
    m_signals.reset();
}

} // namespace Kelstra::Tandrel::Tools
#endif
