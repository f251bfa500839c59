/*
 * Exercises sockets, options, messages and monitoring through the zmqpp interface, with direct
 * libzmq calls where a value cannot be read through it. The fixture gives each test a new context
 * and two dealers that stay unconnected until Paired joins them, so a test chooses whether left
 * has a peer. Frames and Message turn messages into lists of strings and back for comparison. The
 * error cases run as one parameterised test, and the message tests at the end need no socket.
 */
#include "support/TestEndpoints.h"

#include <zmqpp/zmqpp.hpp>

#include <gtest/gtest.h>

#include <zmq.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Copies each frame out and leaves the message as it was, so a test can compare the contents and
// still send it.
std::vector<std::string> Frames(const zmqpp::message & message)
{
    std::vector<std::string> frames;
    for (std::size_t part = 0; part < message.parts(); ++part)
        frames.push_back(message.get(part));
    return frames;
}

zmqpp::message Message(const std::vector<std::string> & frames)
{
    zmqpp::message message;
    for (const auto & frame : frames)
        message.add(frame);
    return message;
}

// Tests about a missing peer use left directly; those that need traffic send through Paired and
// receive on right.
class SocketTest : public testing::Test
{
protected:
    // A connected pair of dealers on inproc, where every send is queued at once.
    zmqpp::socket & Paired()
    {
        // The flag lets a test call Paired more than once: binding the same inproc name again
        // would fail because the address is in use.
        if (!paired)
        {
            left.bind("inproc://pair");
            right.connect("inproc://pair");
            paired = true;
        }
        return left;
    }

    // The context is declared before the sockets so that it is destroyed after them; ending a
    // context waits until its sockets are closed.
    zmqpp::context context;
    zmqpp::socket left{context, zmqpp::socket_type::dealer};
    zmqpp::socket right{context, zmqpp::socket_type::dealer};
    bool paired = false;
};

// One failing call and the error number it must give. The name becomes part of the test's name, so
// it has to be made of letters and digits.
struct FailingCall
{
    const char * name;
    std::function<void(zmqpp::socket &)> call;
    int error;
};

// Each parameter gets its own fixture, so a call that closes left cannot affect the next case.
class SocketErrorTest : public SocketTest, public testing::WithParamInterface<FailingCall>
{
};

INSTANTIATE_TEST_SUITE_P(
    Calls, SocketErrorTest,
    testing::Values(
        FailingCall{"BindUnknownProtocol", [](zmqpp::socket & s) { s.bind("carrier://pigeon"); }, EPROTONOSUPPORT},
        FailingCall{"ConnectWithoutAddress", [](zmqpp::socket & s) { s.connect("tcp://"); }, EINVAL},
        FailingCall{"UnbindNeverBound", [](zmqpp::socket & s) { s.unbind("inproc://nowhere"); }, ENOENT},
        FailingCall{"DisconnectNeverConnected", [](zmqpp::socket & s) { s.disconnect("inproc://nowhere"); }, ENOENT},
        FailingCall{"SetNegativeHighWaterMark",
                    [](zmqpp::socket & s) { s.set(zmqpp::socket_option::send_high_water_mark, -1); }, EINVAL},
        FailingCall{"SetAfterClose",
                    [](zmqpp::socket & s) {
                        // The socket object outlives its closed handle, and a later call on it
                        // must report ENOTSOCK.
                        s.close();
                        s.set(zmqpp::socket_option::linger, 0);
                    },
                    ENOTSOCK},
        FailingCall{"CloseTwice",
                    [](zmqpp::socket & s) {
                        s.close();
                        s.close();
                    },
                    ENOTSOCK},
        FailingCall{"ReceiveAfterClose",
                    [](zmqpp::socket & s) {
                        s.close();
                        zmqpp::message message;
                        s.receive(message, true);
                    },
                    ENOTSOCK}),
    [](const testing::TestParamInfo<FailingCall> & info) { return std::string(info.param.name); });

TEST_P(SocketErrorTest, ZmqErrorsAreThrownWithTheirNumberAndText)
{
    try
    {
        GetParam().call(left);
        // A call that returns normally has to fail the test here, because the checks sit in the
        // handler and would otherwise be skipped.
        FAIL() << "the call returned";
    }
    catch (const zmqpp::zmq_internal_exception & error)
    {
        EXPECT_EQ(error.zmq_error(), GetParam().error);
        EXPECT_STREQ(error.what(), zmq_strerror(GetParam().error));
        // Read through the base class the text must be the same, so code that catches
        // zmqpp::exception still sees libzmq's message.
        const zmqpp::exception & base = error;
        EXPECT_STREQ(base.what(), error.what());
    }
}

TEST_F(SocketTest, OptionOfTheWrongValueTypeIsRejectedAndLeftUnchanged)
{
    // Known values come first, so the reads at the end can show that none of the refused calls
    // changed them.
    left.set(zmqpp::socket_option::identity, std::string("kept"));
    left.set(zmqpp::socket_option::linger, 7);

    EXPECT_THROW(left.set(zmqpp::socket_option::identity, true), zmqpp::exception);
    EXPECT_THROW(left.set(zmqpp::socket_option::identity, 5), zmqpp::exception);
    // Text is not parsed into a number, and below neither true for an integer option nor 2 for a
    // boolean one is converted.
    EXPECT_THROW(left.set(zmqpp::socket_option::linger, std::string("7")), zmqpp::exception);
    EXPECT_THROW(left.set(zmqpp::socket_option::linger, true), zmqpp::exception);
    EXPECT_THROW(left.set(zmqpp::socket_option::immediate, 2), zmqpp::exception);
    // Affinity is an unsigned 64-bit mask, so a negative int has to be refused rather than wrapped
    // to a huge mask.
    EXPECT_THROW(left.set(zmqpp::socket_option::affinity, -1), zmqpp::exception);
    EXPECT_THROW(left.get<bool>(zmqpp::socket_option::linger), zmqpp::exception);
    EXPECT_THROW(left.get<std::string>(zmqpp::socket_option::linger), zmqpp::exception);

    EXPECT_EQ(left.get<std::string>(zmqpp::socket_option::identity), "kept");
    EXPECT_EQ(left.get<int>(zmqpp::socket_option::linger), 7);
}

TEST_F(SocketTest, OptionsRoundTripInTheirValueTypes)
{
    // The length counts the zero byte: 2 + 1 + 6 = 9. Without it the string would end after "id".
    left.set(zmqpp::socket_option::identity, std::string("id\0entity", 9));
    left.set(zmqpp::socket_option::immediate, true);
    // 2 to the power 40 does not fit in 32 bits, so the value has to reach libzmq as a 64-bit
    // integer. The check is that the call does not throw.
    left.set(zmqpp::socket_option::max_messsage_size, std::int64_t{1} << 40);
    left.set(zmqpp::socket_option::affinity, std::uint64_t{3});
    const zmqpp::socket_option intervals[] = {
        zmqpp::socket_option::reconnect_interval,     zmqpp::socket_option::reconnect_interval_max,
        zmqpp::socket_option::tcp_keepalive_idle,     zmqpp::socket_option::tcp_keepalive_count,
        zmqpp::socket_option::tcp_keepalive_interval,
    };
    for (const zmqpp::socket_option option : intervals)
    {
        left.set(option, 1234);
        EXPECT_EQ(left.get<int>(option), 1234) << static_cast<int>(option);
    }
    // zmqpp only sets the heartbeats; libzmq reads them back.
    for (const zmqpp::socket_option option :
         {zmqpp::socket_option::heartbeat_interval, zmqpp::socket_option::heartbeat_timeout})
    {
        left.set(option, 1234);
        int value = 0;
        std::size_t size = sizeof value;
        // The cast works because the enumerators carry libzmq's own option numbers.
        ASSERT_EQ(zmq_getsockopt(static_cast<void *>(left), static_cast<int>(option), &value, &size), 0);
        EXPECT_EQ(value, 1234) << static_cast<int>(option);
    }
    // libzmq keeps the time to live in tenths of a second.
    left.set(zmqpp::socket_option::heartbeat_ttl, 1200);

    EXPECT_EQ(left.get<std::string>(zmqpp::socket_option::identity), std::string("id\0entity", 9));
    EXPECT_TRUE(left.get<bool>(zmqpp::socket_option::immediate));
    // A boolean option may also be read as an int, which then gives 0 or 1.
    EXPECT_EQ(left.get<int>(zmqpp::socket_option::immediate), 1);
}

// zmqpp refuses these before libzmq sees them, so the binding does too: code that runs on the binding
// then runs on zmqpp.
TEST_F(SocketTest, OptionsAreTakenOnlyTheWaysZmqppTakesThem)
{
    // Each entry is tried in turn, and its name serves to tell in a failure which one went wrong.
    const std::pair<const char *, std::function<void()>> refused[] = {
        {"set handshake_interval", [this] { left.set(zmqpp::socket_option::handshake_interval, 1000); }},
        {"get handshake_interval", [this] { left.get<int>(zmqpp::socket_option::handshake_interval); }},
        {"get heartbeat_interval", [this] { left.get<int>(zmqpp::socket_option::heartbeat_interval); }},
        {"get router_mandatory", [this] { left.get<bool>(zmqpp::socket_option::router_mandatory); }},
        {"get subscribe", [this] { left.get<std::string>(zmqpp::socket_option::subscribe); }},
        {"set receive_more", [this] { left.set(zmqpp::socket_option::receive_more, true); }},
        {"set events", [this] { left.set(zmqpp::socket_option::events, 1); }},
    };
    for (const auto & [name, call] : refused)
    {
        try
        {
            call();
            // A non-fatal failure keeps the loop going, so one run reports every option that was
            // wrongly taken.
            ADD_FAILURE() << name << " was taken";
        }
        catch (const zmqpp::zmq_internal_exception & error)
        {
            ADD_FAILURE() << name << " reached libzmq: " << error.what();
        }
        catch (const zmqpp::exception & error)
        {
            EXPECT_NE(std::string(error.what()).find("through zmqpp; zmq_"), std::string::npos) << error.what();
        }
    }
    // The value is read from libzmq directly because the get is refused as well. 30000 ms is
    // libzmq's default; had the refused set gone through, this would read 1000.
    int handshake = 0;
    std::size_t size = sizeof handshake;
    ASSERT_EQ(zmq_getsockopt(static_cast<void *>(left), ZMQ_HANDSHAKE_IVL, &handshake, &size), 0);
    EXPECT_EQ(handshake, 30000) << "a refused option is left as it was";
}

TEST_F(SocketTest, MessageWithoutFramesCannotBeSent)
{
    zmqpp::message empty;
    // The pair is connected, so the throw comes from the message having no frames and not from the
    // lack of a peer.
    EXPECT_THROW(Paired().send(empty), std::invalid_argument);
}

TEST_F(SocketTest, NothingToReceiveIsFalse)
{
    // The message starts with a frame so that the receive can be seen to discard it even when
    // nothing arrives.
    zmqpp::message message = Message({"stale"});
    EXPECT_FALSE(left.receive(message, true));
    EXPECT_EQ(message.parts(), 0u) << "what the message held is discarded";

    std::string frame = "stale";
    EXPECT_FALSE(left.receive(frame, true));

    // A blocking receive waits without limit by default; with 10 ms it runs out and must give
    // false, not an exception.
    left.set(zmqpp::socket_option::receive_timeout, 10);
    EXPECT_FALSE(left.receive(message));
}

TEST_F(SocketTest, NothingToSendToIsFalseAndKeepsTheMessage)
{
    zmqpp::message message = Message({"first", "second"});
    // left has no peer here, so a dealer has nowhere to queue the message and would block; the
    // flag makes it return at once.
    EXPECT_FALSE(left.send(message, true));
    // Both frames are still there, so the caller can send the same message again.
    EXPECT_EQ(Frames(message), (std::vector<std::string>{"first", "second"}));

    EXPECT_FALSE(left.send(std::string("frame"), true));

    left.set(zmqpp::socket_option::send_timeout, 10);
    EXPECT_FALSE(left.send(message));
    EXPECT_EQ(message.parts(), 2u);
}

TEST_F(SocketTest, MultiFrameMessagesArriveWhole)
{
    // The frames cover an empty one, one with a zero byte inside, a long one and a plain last one,
    // so lost lengths or boundaries would show.
    const std::vector<std::string> frames = {"", std::string("a\0b", 3), std::string(1000, 'x'), "last"};
    zmqpp::message message = Message(frames);
    ASSERT_TRUE(Paired().send(message));
    EXPECT_EQ(message.parts(), 0u) << "a sent message is left empty";

    // The old frame must be replaced, not added to: four frames are expected, not five.
    zmqpp::message received = Message({"stale"});
    ASSERT_TRUE(right.receive(received));
    EXPECT_EQ(Frames(received), frames);
    EXPECT_EQ(received.size(1), 3u);
    // Raw frame data has no terminating zero, so the string is built with the frame's size.
    EXPECT_EQ(std::string(static_cast<const char *>(received.raw_data(3)), received.size(3)), "last");
    EXPECT_FALSE(right.receive(received, true)) << "nothing beyond the one message";
}

TEST_F(SocketTest, StringsTravelOneFrameAtATime)
{
    // Receiving into a string takes one frame, so this message needs two receives. receive_more is
    // true after "one" and false after "two".
    zmqpp::message message = Message({"one", "two"});
    ASSERT_TRUE(Paired().send(message));

    std::string frame;
    ASSERT_TRUE(right.receive(frame));
    EXPECT_EQ(frame, "one");
    EXPECT_TRUE(right.get<bool>(zmqpp::socket_option::receive_more));
    ASSERT_TRUE(right.receive(frame));
    EXPECT_EQ(frame, "two");
    EXPECT_FALSE(right.get<bool>(zmqpp::socket_option::receive_more));

    ASSERT_TRUE(right.send(std::string("back")));
    zmqpp::message back;
    ASSERT_TRUE(left.receive(back));
    EXPECT_EQ(Frames(back), std::vector<std::string>{"back"});
}

TEST_F(SocketTest, NoCopyFramesAreReleasedOnceTheReceiverIsDoneWithThem)
{
    struct Release
    {
        // libzmq calls this when it lets go of the bytes; the hint is the pointer given to
        // add_nocopy, here the counter.
        static void Count(void *, void * hint) { ++*static_cast<int *>(hint); }
    };
    int released = 0;
    // The frame points at this array instead of copying it, so the array has to outlive the
    // message; static storage ensures that.
    static char bytes[] = "shared bytes";
    zmqpp::message message;
    message.add("header");
    // The array is 13 bytes with its terminating zero, so the frame is 12 bytes long.
    message.add_nocopy(bytes, sizeof bytes - 1, &Release::Count, &released);
    EXPECT_FALSE(left.send(message, true)) << "no peer yet";
    EXPECT_EQ(released, 0) << "a message that was not sent keeps its frames";

    ASSERT_TRUE(Paired().send(message));
    EXPECT_EQ(released, 0) << "the bytes wait in the pipe, not copied";
    {
        // The inner scope destroys the received message, the last holder of the bytes, before the
        // counter is checked again.
        zmqpp::message received;
        ASSERT_TRUE(right.receive(received));
        EXPECT_EQ(Frames(received), (std::vector<std::string>{"header", "shared bytes"}));
        // The same address at the receiver shows that the bytes crossed the inproc pipe without a
        // copy.
        EXPECT_EQ(received.raw_data(1), static_cast<const void *>(bytes));
    }
    EXPECT_EQ(released, 1);
}

TEST_F(SocketTest, AMonitorReportsTheConnectionsOfItsSocket)
{
    // Over ipc where libzmq has it (its Windows build has not), else over tcp: the events are the same.
    TestEndpoints endpoints;
    const std::string endpoint = endpoints.Make(zmq_has("ipc") != 0 ? Transport::Ipc : Transport::Tcp);
    // Monitoring starts before the bind and the connect so that no event is missed. The mask
    // leaves out the listening event, so the first one read is the accept.
    left.monitor("inproc://left-events", zmqpp::event::accepted | zmqpp::event::disconnected);
    // libzmq publishes the events on a pair socket over inproc, so the reader is a pair in the
    // same context.
    zmqpp::socket events(context, zmqpp::socket_type::pair);
    events.connect("inproc://left-events");
    events.set(zmqpp::socket_option::receive_timeout, 10000);
    left.bind(endpoint);
    const auto next = [&events] {
        zmqpp::message event;
        EXPECT_TRUE(events.receive(event));
        EXPECT_EQ(event.parts(), 2u);
        std::uint16_t number = 0;
        // The first frame holds a 16-bit event number followed by a 32-bit value. The number is
        // copied out because the frame data need not be aligned, and the value is not used.
        std::memcpy(&number, event.raw_data(0), sizeof number);
        return std::pair<int, std::string>(number, event.get(1));
    };

    right.connect(endpoint);
    EXPECT_EQ(next(), std::make_pair(zmqpp::event::accepted, endpoint));
    right.set(zmqpp::socket_option::linger, 0);
    // Closing the far end is what makes left report the disconnect.
    right.close();
    EXPECT_EQ(next(), std::make_pair(zmqpp::event::disconnected, endpoint));
    left.unmonitor();
}

TEST(MessageTest, FramesAreAddedInOrderAndCopiedIndependently)
{
    zmqpp::message message;
    message.add(std::string("string"));
    message.add("text");
    message.add_raw("raw\0bytes", 9);
    // A null pointer with length 0 is a valid empty frame; the next test shows that null with
    // length 1 is refused.
    message.add_raw(nullptr, 0);
    message << std::string("streamed") << "chars";

    EXPECT_EQ(Frames(message),
              (std::vector<std::string>{"string", "text", std::string("raw\0bytes", 9), "", "streamed", "chars"}));

    zmqpp::message copy = message.copy();
    // The sixth and seventh frames tell the two apart: the copy grows to 7 while the original
    // stays at 6.
    copy.add("only in the copy");
    EXPECT_EQ(message.parts(), 6u);
    EXPECT_EQ(copy.parts(), 7u);
}

TEST(MessageTest, BadArgumentsAreRejected)
{
    zmqpp::message message = Message({"only"});
    // With one frame the valid index is 0, so 1 is the first index past the end.
    EXPECT_THROW(message.get(1), zmqpp::exception);
    EXPECT_THROW(message.size(1), zmqpp::exception);
    EXPECT_THROW(message.raw_data(1), zmqpp::exception);
    EXPECT_THROW(message.add(static_cast<const char *>(nullptr)), std::invalid_argument);
    EXPECT_THROW(message.add_raw(nullptr, 1), std::invalid_argument);
    // A refused add must not leave a partial frame behind.
    EXPECT_EQ(Frames(message), std::vector<std::string>{"only"});
}

} // namespace
