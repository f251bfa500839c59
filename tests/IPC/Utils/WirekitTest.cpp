/*
 * Exercises the socket helpers on real ZeroMQ sockets, from creation through sending and reading
 * to closing. The SocketTest fixtures supply the context, unused endpoints and the log capture;
 * the transport tests repeat their body for each transport. Failures are provoked with closed
 * sockets, occupied endpoints and an unknown protocol, then checked both in the result or
 * exception and in the captured log. Log lines are compared whole, so rewording a message in the
 * helpers breaks tests here.
 */
#include "IPC/Utils/Wirekit.h"
#include "support/SocketTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zmq.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Kelstra::Tandrel::Wirekit;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The window in which a wait bounded by the helpers' 100 ms timeouts must end: generous for slow hosts.
constexpr auto kTimeoutAtLeast = 80ms;
constexpr auto kTimeoutAtMost = 2s;

using WirekitTest = SocketTest;
using WirekitTransportTest = SocketTransportTest;

INSTANTIATE_TEST_SUITE_P(Transports, WirekitTransportTest, testing::ValuesIn(allTransports),
                         testing::PrintToStringParamName());

TEST_P(WirekitTransportTest, CreatedSocketsCarryIdentityAndTimeoutsAndTalk)
{
    const std::string endpoint = endpoints.Make(GetParam());
    Socket server = Bound(endpoint, "server");
    Socket client = Connected(endpoint, "client");

    // The pairs hold pointers, so the loop inspects both sockets while the test keeps owning them.
    for (const auto & [socket, identity] : {std::pair{&server, "server"}, std::pair{&client, "client"}})
    {
        EXPECT_EQ((*socket)->type(), zmqpp::socket_type::dealer);
        EXPECT_EQ((*socket)->get<std::string>(zmqpp::socket_option::identity), identity);
        EXPECT_EQ((*socket)->get<int>(zmqpp::socket_option::receive_timeout), 100);
        EXPECT_EQ((*socket)->get<int>(zmqpp::socket_option::send_timeout), 100);
    }

    ASSERT_TRUE(client->send(std::string("ping")));
    // The arrival of the ping proves that the connection is up. Only then does the server have a
    // peer to send to, so the notification below cannot run into the send timeout for want of one.
    EXPECT_EQ(ReadWithin(server, 10s), "ping");
    NotifyListener(server);
    EXPECT_EQ(ReadMessage(client, false), "msg");
    EXPECT_THAT(log.Lines(), IsEmpty());
}

// Callers rely on the identity being set after the attachment: the peer never sees it for that one.
TEST_P(WirekitTransportTest, IdentityTakesNoPartInTheAttachment)
{
    const std::string endpoint = endpoints.Make(GetParam());
    // A router puts a frame with the sender's identity before each message it receives, which lets
    // the test see what the dealer announced on connecting.
    Socket router = Bound(endpoint, "router", zmqpp::socket_type::router);
    Socket dealer = Connected(endpoint, "late-identity");
    ASSERT_TRUE(dealer->send(std::string("hello")));

    zmqpp::message received;
    const auto deadline = Clock::now() + 10s;
    // A receive that times out returns false and is tried again, since tcp and ipc connect in the
    // background. The deadline turns a lost message into a failed check instead of an endless
    // loop.
    while (!router->receive(received) && Clock::now() < deadline)
    {
    }
    // One part is the identity frame, the other the payload. The dealer had announced no identity,
    // so the router made one up, and that is what part 0 holds.
    ASSERT_EQ(received.parts(), 2u);
    EXPECT_NE(received.get(0), "late-identity");
    EXPECT_EQ(received.get(1), "hello");
}

TEST_F(WirekitTest, ReadMessageWithNothingWaiting)
{
    Socket socket = Bound(endpoints.Make(Transport::Inproc));

    EXPECT_EQ(ReadMessage(socket, true), "");

    // Only the call with false is timed: it has to wait out the 100 ms receive timeout. A return
    // after 5 ms would mean that it did not wait, one after 3 s that the timeout was not applied.
    const auto start = Clock::now();
    EXPECT_EQ(ReadMessage(socket, false), "");
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, kTimeoutAtLeast);
    EXPECT_LE(waited, kTimeoutAtMost);

    EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(WirekitTest, ReadMessageReturnsTheFirstFrameOnly)
{
    const std::string endpoint = endpoints.Make(Transport::Inproc);
    Socket reader = Bound(endpoint);
    Socket writer = Connected(endpoint);

    // An empty first frame has to come back as an empty string, not be passed over for "second".
    // The explicit length of 9 keeps the embedded null: four bytes, the null, four more.
    const std::vector<std::vector<std::string>> messages = {
        {"first", "second"},
        {"", "second"},
        {std::string("zero\0byte", 9)},
        {"one", "two", "three"},
    };
    for (const auto & frames : messages)
    {
        zmqpp::message message;
        for (const auto & frame : frames)
            message.add(frame);
        ASSERT_TRUE(writer->send(message));
        // For the message that starts with an empty frame, this result looks the same as a
        // timeout. The next round tells them apart: it would get the wrong text if that message
        // were still queued.
        EXPECT_EQ(ReadMessage(reader, false), frames.front());
    }
    // The dropped frames are gone with their message, not left for the next read.
    EXPECT_EQ(ReadMessage(reader, true), "");
    EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(WirekitTest, ReadMessageLogsAReceiveErrorAndReturnsEmpty)
{
    Socket socket = Bound(endpoints.Make(Transport::Inproc));
    // Closing drops the ZeroMQ handle but keeps the zmqpp object, so the receive below fails with
    // ENOTSOCK rather than touching a destroyed object.
    socket->close();

    EXPECT_EQ(ReadMessage(socket, true), "");
    EXPECT_THAT(log.Lines(),
                ElementsAre(ErrorLine("Wirekit.cpp",
                                      std::string("Failed to receive data from router") + zmq_strerror(ENOTSOCK))));
}

TEST_F(WirekitTest, NotifyListenerSendsOneFrameOfThreeBytes)
{
    const std::string endpoint = endpoints.Make(Transport::Inproc);
    Socket listener = Bound(endpoint);
    Socket notifier = Connected(endpoint);

    NotifyListener(notifier);

    zmqpp::message received;
    ASSERT_TRUE(listener->receive(received));
    ASSERT_EQ(received.parts(), 1u);
    EXPECT_EQ(received.get(0), "msg");
    // A size of 3 shows that no terminating null is sent along with the text.
    EXPECT_EQ(received.size(0), 3u);
    EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(WirekitTest, NotifyListenerWithoutPeerGivesUpAfterTheSendTimeout)
{
    // A bound dealer that nobody has connected to has no queue to put a message in, so the send
    // blocks until its 100 ms timeout. The helper then returns without an exception or a log line.
    Socket notifier = Bound(endpoints.Make(Transport::Inproc));

    const auto start = Clock::now();
    NotifyListener(notifier);
    const auto waited = Clock::now() - start;

    EXPECT_GE(waited, kTimeoutAtLeast);
    EXPECT_LE(waited, kTimeoutAtMost);
    EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(WirekitTest, NotifyListenerLetsZmqErrorsThrough)
{
    Socket notifier = Bound(endpoints.Make(Transport::Inproc));
    notifier->close();

    try
    {
        NotifyListener(notifier);
        FAIL() << "NotifyListener on a closed socket returned";
    }
    catch (const zmqpp::zmq_internal_exception & error)
    {
        // Here the caller gets the error and the log stays empty, whereas ReadMessage on a closed
        // socket logs the error and returns an empty string.
        EXPECT_EQ(error.zmq_error(), ENOTSOCK);
    }
    EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(WirekitTest, CloseSocketEndsBoundAndConnectedSockets)
{
    const std::string endpoint = endpoints.Make(Transport::Inproc);
    Socket bound = Bound(endpoint);
    Socket connected = Connected(endpoint);

    CloseSocket(connected, endpoint);
    CloseSocket(bound, endpoint);

    ASSERT_TRUE(bound && connected) << "the owners keep their socket objects";
    // The cast yields the raw ZeroMQ handle, which is null once the socket is closed.
    EXPECT_EQ(static_cast<void *>(*bound), nullptr);
    EXPECT_EQ(static_cast<void *>(*connected), nullptr);
    EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(WirekitTest, CloseSocketOnAnEndpointNeverAttachedLogsAndLeavesTheSocketOpen)
{
    const std::string endpoint = endpoints.Make(Transport::Inproc);
    Socket socket = Bound(endpoint);

    // Make returns a new endpoint on each call, so this is not the one the socket is bound to, and
    // detaching from it fails with ENOENT.
    CloseSocket(socket, endpoints.Make(Transport::Inproc));

    EXPECT_THAT(log.Lines(),
                ElementsAre(ErrorLine("Wirekit.cpp", std::string("Failed closing socket ") + zmq_strerror(ENOENT))));
    ASSERT_NE(static_cast<void *>(*socket), nullptr) << "the close was skipped";
    EXPECT_EQ(socket->get<int>(zmqpp::socket_option::linger), 0) << "linger comes first";
}

TEST_F(WirekitTest, CloseSocketTwiceLogsOnceMore)
{
    const std::string endpoint = endpoints.Make(Transport::Inproc);
    Socket socket = Bound(endpoint);

    CloseSocket(socket, endpoint);
    EXPECT_THAT(log.Lines(), IsEmpty());
    // The handle is already gone, so this call fails with ENOTSOCK. The log was empty just before,
    // so the one line found below comes from here.
    CloseSocket(socket, endpoint);

    EXPECT_THAT(log.Lines(),
                ElementsAre(ErrorLine("Wirekit.cpp", std::string("Failed closing socket ") + zmq_strerror(ENOTSOCK))));
}

// With linger 0 unsent messages are dropped at once; otherwise terminating the context would wait
// for a peer that never comes.
TEST_F(WirekitTest, CloseSocketDiscardsUnsentMessages)
{
    // A separate context can be terminated inside the test without waiting for sockets of the
    // fixture's context.
    zmqpp::context own;
    const std::string endpoint = endpoints.Make(Transport::Tcp);
    Socket socket = CreateSocket<Attach::Connect>(endpoint, "unheard", zmqpp::socket_type::dealer, own);
    ASSERT_TRUE(socket->send(std::string("never delivered")));

    CloseSocket(socket, endpoint);
    // If CloseSocket stopped discarding the queued message, this call would block, so a regression
    // shows up as a hanging test, not as a failed expectation.
    own.terminate();

    EXPECT_THAT(log.Lines(), IsEmpty());
}

struct CreateFailure
{
    // Becomes the suffix of the test name, so it must be unique and made of letters, digits and
    // underscores.
    const char * name;
    Attach mode;
    Transport transport;
    bool occupied; // another socket of the context binds the endpoint first
    // When set, it is used as it stands and transport is ignored; null asks for a fresh endpoint
    // of that transport.
    const char * endpointOverride;
    int error;
};

// WirekitTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class CreateSocketFailureTest : public WirekitTest, public testing::WithParamInterface<CreateFailure>
{
};

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateSocketFailureTest,
    testing::Values(CreateFailure{"BindInprocInUse", Attach::Bind, Transport::Inproc, true, nullptr, EADDRINUSE},
                    CreateFailure{"BindTcpInUse", Attach::Bind, Transport::Tcp, true, nullptr, EADDRINUSE},
                    CreateFailure{"BindUnknownProtocol", Attach::Bind, Transport::Inproc, false, "carrier://pigeon",
                                  EPROTONOSUPPORT},
                    CreateFailure{"ConnectUnknownProtocol", Attach::Connect, Transport::Inproc, false,
                                  "carrier://pigeon", EPROTONOSUPPORT}),
    [](const testing::TestParamInfo<CreateFailure> & info) { return std::string(info.param.name); });

TEST_P(CreateSocketFailureTest, LogsAndRethrowsTheZmqError)
{
    const CreateFailure & failure = GetParam();
    const std::string endpoint = failure.endpointOverride ? failure.endpointOverride
                                                          : endpoints.Make(failure.transport);
    // Declared outside the try block so that it holds the endpoint during the failing attempt and
    // can still be used at the end.
    Socket first;
    if (failure.occupied)
        first = Bound(endpoint, "first");

    try
    {
        if (failure.mode == Attach::Bind)
            Bound(endpoint, "event_sender");
        else
            Connected(endpoint, "event_sender");
        FAIL() << "CreateSocket returned";
    }
    catch (const zmqpp::zmq_internal_exception & error)
    {
        EXPECT_EQ(error.zmq_error(), failure.error);
    }
    // Exactly one line is expected, even where the endpoint was occupied first: the successful
    // bind logs nothing.
    EXPECT_THAT(
        log.Lines(),
        ElementsAre(ErrorLine(
            "Wirekit.h", std::string("Failed to create socket event_sender. Error: ") + zmq_strerror(failure.error))));

    // A failed second bind must not disturb the socket that holds the endpoint, so that one still
    // has to accept a new peer and receive from it.
    if (failure.occupied)
    {
        Socket peer = Connected(endpoint);
        ASSERT_TRUE(peer->send(std::string("still here")));
        EXPECT_EQ(ReadWithin(first, 10s), "still here");
    }
}

} // namespace
