#pragma once

#include "support/LogRecorder.h"
#include "support/TestEndpoints.h"

#include <gtest/gtest.h>
#include <zmqpp/zmqpp.hpp>

#include <chrono>
#include <memory>
#include <string>

// The fixture of the tests on real sockets: one context, endpoints no socket uses yet, sockets made as
// Wirekit makes them, and the log lines written while the test runs.
class SocketTest : public testing::Test
{
protected:
    using Clock = std::chrono::steady_clock;
    using Socket = std::unique_ptr<zmqpp::socket>;

    Socket Bound(const std::string & endpoint, const std::string & identity = "bound",
                 zmqpp::socket_type type = zmqpp::socket_type::dealer);
    Socket Connected(const std::string & endpoint, const std::string & identity = "connected",
                     zmqpp::socket_type type = zmqpp::socket_type::dealer);

    // Reads until a message arrives or patience runs out: tcp and ipc connect in the background, so
    // the first reads may miss it.
    static std::string ReadWithin(Socket & socket, Clock::duration patience);

    // Shared, as a Poller takes it.
    std::shared_ptr<zmqpp::context> context = std::make_shared<zmqpp::context>();
    TestEndpoints endpoints;
    LogRecorder log;
};

// A SocketTest run once on each transport it is instantiated with (testing::ValuesIn(allTransports)).
class SocketTransportTest : public SocketTest, public testing::WithParamInterface<Transport>
{
protected:
    void SetUp() override
    {
        // libzmq's ipc is unix-domain sockets, which its Windows build has not.
        if (GetParam() == Transport::Ipc && zmq_has("ipc") == 0)
            GTEST_SKIP() << "this libzmq has no ipc transport (it is built without it on Windows)";
    }
};
