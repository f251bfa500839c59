#pragma once

#include "IPC/Task/TargetFunctionDesc.h"
#include "common/Peer.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Tools {

// A peer that serves calls: each task carrying a function is handed to the function of that name,
// and when the caller asked for a query result the worker answers with a QueryResult that names the
// function and carries its results as parameters, or the error flag and "invocation_failed" when the
// function threw (its message as the one parameter). Run owns the peer's thread; Stop may be called
// from any thread.
class Worker
{
public:
    struct Results
    {
        std::vector<std::string> types;
        std::vector<std::string> values;
    };
    using Function = std::function<Results(const TargetFunctionDesc & call)>;

    Worker(std::shared_ptr<zmqpp::context> context, Peer::Settings settings);

    const Peer::Settings & GetSettings() const noexcept { return m_peer.GetSettings(); }
    void Add(const std::string & name, Function function);
    // Says Hello, then serves until Stop. Throws std::runtime_error when the router refuses the Hello.
    void Run();
    void Stop();

private:
    void Serve(const Task & call);

    Peer m_peer;
    std::map<std::string, Function> m_functions;
    std::atomic<bool> m_stopping{false};
};

} // namespace Kelstra::Tandrel::Tools
