#pragma once

#include "IPC/Task/Task.h"

#include <zmqpp/zmqpp.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A bare DEALER socket on a router, for tests that write and read the exact texts: it says nothing
// on its own (no Hello, no ConnectionCheck).
class RawPeer
{
public:
    // receiveQueue is the most messages its socket takes in before it stops reading from the router.
    RawPeer(const zmqpp::context & context, const std::string & endpoint, const std::string & name,
            int receiveQueue = 1000);
    ~RawPeer();

    RawPeer(const RawPeer &) = delete;
    RawPeer & operator=(const RawPeer &) = delete;

    const std::string & Name() const noexcept { return m_name; }
    // A fresh task from this peer in version.
    Kelstra::Tandrel::Task MakeTask(Kelstra::Tandrel::TaskDetails::Type type, const std::string & target,
                                    const Kelstra::Tandrel::ApiVersion & version) const;
    void Send(const std::string & text);
    void Send(const Kelstra::Tandrel::Task & task);
    void SendFrames(const std::vector<std::string> & frames);
    // Says Hello with versions and returns the router's answer; fails the test when none comes.
    Kelstra::Tandrel::Task Hello(const std::vector<Kelstra::Tandrel::ApiVersion> & versions);
    // The next text received within timeout.
    std::optional<std::string> ReceiveText(std::chrono::milliseconds timeout);
    // The next task received within timeout.
    std::optional<Kelstra::Tandrel::Task> Receive(std::chrono::milliseconds timeout);
    void Close();

private:
    std::string m_endpoint;
    std::string m_name;
    std::unique_ptr<zmqpp::socket> m_socket;
};
