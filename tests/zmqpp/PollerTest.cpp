/*
 * Checks how a poller reports readiness, using two pair sockets joined over inproc. The fixture
 * connects the sockets but leaves the poller empty, so each test adds what it watches. Events are
 * read after a poll and describe that poll alone.
 */
#include <zmqpp/zmqpp.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

class PollerTest : public testing::Test
{
protected:
    PollerTest()
    {
        left.bind("inproc://poller");
        right.connect("inproc://poller");
    }

    // Declared first, so the context outlives the sockets made from it.
    zmqpp::context context;
    zmqpp::socket left{context, zmqpp::socket_type::pair};
    zmqpp::socket right{context, zmqpp::socket_type::pair};
    zmqpp::poller poller;
};

TEST_F(PollerTest, ReportsTheEventsWatchedFor)
{
    poller.add(left, zmqpp::poller::poll_in | zmqpp::poller::poll_out);
    ASSERT_TRUE(poller.has(left));
    EXPECT_FALSE(poller.has(right));

    // A connected pair with nothing queued can be written to but not read from, so only one of the
    // two watched events shows.
    ASSERT_TRUE(poller.poll(0));
    EXPECT_EQ(poller.events(left), zmqpp::poller::poll_out);
    EXPECT_TRUE(poller.has_output(left));
    EXPECT_FALSE(poller.has_input(left));
    EXPECT_FALSE(poller.has_error(left));

    ASSERT_TRUE(right.send(std::string("in")));
    ASSERT_TRUE(poller.poll(1000));
    EXPECT_EQ(poller.events(left), zmqpp::poller::poll_in | zmqpp::poller::poll_out);

    // The new mask replaces the old one: the socket is still writable, but that is no longer
    // reported.
    poller.check_for(left, zmqpp::poller::poll_in);
    ASSERT_TRUE(poller.poll(0));
    EXPECT_EQ(poller.events(left), zmqpp::poller::poll_in);

    std::string frame;
    ASSERT_TRUE(left.receive(frame));
    EXPECT_FALSE(poller.poll(10)) << "the timeout expires with nothing to report";
    // A poll that times out also clears the events of the poll before it.
    EXPECT_EQ(poller.events(left), zmqpp::poller::poll_none);
}

TEST_F(PollerTest, AddingAgainChangesTheWatchedEvents)
{
    poller.add(left, zmqpp::poller::poll_out);
    poller.add(left, zmqpp::poller::poll_in);
    // The socket is writable, so this would be true if the first mask were still in force.
    EXPECT_FALSE(poller.poll(0));
    poller.remove(left);
    EXPECT_FALSE(poller.has(left)) << "one removal removes the socket";
}

TEST_F(PollerTest, UnknownSocketIsAnError)
{
    poller.add(left);
    poller.remove(left);
    ASSERT_FALSE(poller.poll(0));

    // One socket was added and removed, the other was never added; both must fail alike.
    for (const zmqpp::socket * socket : {&left, &right})
    {
        try
        {
            poller.events(*socket);
            FAIL() << "events returned";
        }
        catch (const zmqpp::exception & error)
        {
            EXPECT_STREQ(error.what(), "this socket is not represented within this poller");
        }
        EXPECT_THROW(poller.check_for(*socket, zmqpp::poller::poll_in), zmqpp::exception);
        EXPECT_THROW(poller.has_input(*socket), zmqpp::exception);
    }
}

TEST_F(PollerTest, ClosedSocketCannotBeAdded)
{
    left.close();
    EXPECT_THROW(poller.add(left), zmqpp::exception);
    EXPECT_FALSE(poller.has(left));
}

} // namespace
