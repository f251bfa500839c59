/*
 * Drives one DEALER socket by hand against a router. Tasks go out as their JSON text and received
 * text is parsed back into a Task, so a test can work with tasks, plain texts or raw frames. The
 * socket lives from construction to Close, so sends and receives must come before Close.
 */
#include "support/RawPeer.h"

#include "IPC/Utils/Wirekit.h"

#include <gtest/gtest.h>

using namespace Kelstra::Tandrel;

RawPeer::RawPeer(const zmqpp::context & context, const std::string & endpoint, const std::string & name,
                 int receiveQueue)
    : m_endpoint(endpoint)
    , m_name(name)
    , m_socket(std::make_unique<zmqpp::socket>(context, zmqpp::socket_type::dealer))
{
    // As Wirekit::CreateSocket makes it, with the queue set before the connection is made.
    m_socket->set(zmqpp::socket_option::receive_high_water_mark, receiveQueue);
    m_socket->connect(endpoint);
    // Short timeouts keep a call from blocking for good and let ReceiveText look at its deadline
    // between tries.
    m_socket->set(zmqpp::socket_option::receive_timeout, 100);
    m_socket->set(zmqpp::socket_option::send_timeout, 100);
}

RawPeer::~RawPeer() { Close(); }

void RawPeer::Close()
{
    // The destructor calls Close again after an explicit one, which then does nothing.
    if (m_socket)
    {
        Wirekit::CloseSocket(m_socket, m_endpoint);
        m_socket.reset();
    }
}

Task RawPeer::MakeTask(TaskDetails::Type type, const std::string & target, const ApiVersion & version) const
{
    return Task(type, m_name, target, version);
}

// A failed assertion returns from this function only; the calling test carries on with the failure
// recorded.
void RawPeer::Send(const std::string & text) { ASSERT_TRUE(m_socket->send(text)) << m_name << " could not send"; }

void RawPeer::Send(const Task & task) { Send(task.ToJsonString()); }

void RawPeer::SendFrames(const std::vector<std::string> & frames)
{
    zmqpp::message message;
    for (const std::string & frame : frames)
        message << frame;
    ASSERT_TRUE(m_socket->send(message)) << m_name << " could not send";
}

Task RawPeer::Hello(const std::vector<ApiVersion> & versions)
{
    // The task itself carries the first version, so versions must not be empty.
    Task hello = MakeTask(TaskDetails::Hello, "router", versions.front());
    hello.SetPeerSupportedVersions(versions);
    Send(hello);
    const std::optional<Task> answer = Receive(std::chrono::seconds(10));
    if (!answer)
    {
        ADD_FAILURE() << m_name << " got no answer to its Hello";
        // There is no answer to return, so the caller gets its own Hello back, with the failure
        // already recorded.
        return hello;
    }
    return *answer;
}

std::optional<std::string> RawPeer::ReceiveText(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Tries at least once, even with a timeout of 0, and may overrun: 250 ms can take about 300.
    do
    {
        std::string text;
        // Each receive waits at most the socket's 100 ms receive timeout.
        if (m_socket->receive(text))
            return text;
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::optional<Task> RawPeer::Receive(std::chrono::milliseconds timeout)
{
    const std::optional<std::string> text = ReceiveText(timeout);
    if (!text)
        return std::nullopt;
    return Task(*text);
}
