// The bytes waiting inside libzmq for each connection, charged on send and released by libzmq.
#include "router/QueueBudget.h"

#include <zmqpp/zmqpp.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Kelstra::Tandrel::Tools::QueueBudget;

namespace {

class QueueBudgetTest : public testing::Test
{
protected:
    QueueBudgetTest()
    {
        // Makes a send to an unknown identity fail instead of being silently dropped; the test
        // that sends to "gone" relies on the error.
        router.set(zmqpp::socket_option::router_mandatory, true);
        router.bind("inproc://budget");
        for (const char * name : {"a", "b"})
        {
            auto & dealer = dealers.emplace_back(context, zmqpp::socket_type::dealer);
            // The identity must be set before connect, because the router learns it from the
            // connection and addresses the dealer by it.
            dealer.set(zmqpp::socket_option::identity, std::string(name));
            dealer.connect("inproc://budget");
        }
    }

    // Queues text for the dealer named connection, if the budget lets it.
    bool Send(QueueBudget & budget, const std::string & connection, const std::string & text)
    {
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        // Asked before AddFrame, whose own charge could change the answer: with a limit of 100 and
        // 60 bytes queued, another 60 is taken, but after it the queue is full.
        const bool takes = budget.TakesText(connection);
        const bool added = budget.AddFrame(frame, connection, text);
        EXPECT_EQ(takes, added) << "TakesText and AddFrame disagree for " << connection;
        if (!added)
        {
            EXPECT_EQ(zmq_msg_size(&frame), 0u) << "a refused text fills no frame";
            zmq_msg_close(&frame);
            return false;
        }
        // The identity frame goes first and routes the text. If it fails, the text is not sent and
        // the frame still owns its charge; after a successful send libzmq owns the content and the
        // close below finds an empty message.
        void * socket = static_cast<void *>(router);
        const bool sent = zmq_send(socket, connection.data(), connection.size(), ZMQ_SNDMORE | ZMQ_DONTWAIT) >= 0 &&
            zmq_msg_send(&frame, socket, ZMQ_DONTWAIT) >= 0;
        // Saved at once, since closing the frame may overwrite the error.
        const int error = zmq_errno();
        // What was not sent is released with its frame.
        zmq_msg_close(&frame);
        if (!sent && error != EAGAIN)
        {
            // The exception reads the current error when constructed, so the saved one is put back
            // first.
            errno = error;
            throw zmqpp::zmq_internal_exception();
        }
        return sent;
    }

    // Forwards text to the dealer named connection as a frame received from sender, if the budget lets it;
    // the received frame is closed after the send, as the router closes it.
    bool Forward(QueueBudget & budget, const std::string & connection, const std::string & sender,
                 const std::string & text)
    {
        zmq_msg_t received;
        zmq_msg_init_size(&received, text.size());
        std::memcpy(zmq_msg_data(&received), text.data(), text.size());
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        const bool added = budget.AddFrame(frame, budget.AccountOf(connection), budget.AccountOf(sender), received);
        void * socket = static_cast<void *>(router);
        // A refusal and a failed send both give false here, unlike in Send, which throws on errors
        // other than EAGAIN.
        const bool sent = added &&
            zmq_send(socket, connection.data(), connection.size(), ZMQ_SNDMORE | ZMQ_DONTWAIT) >= 0 &&
            zmq_msg_send(&frame, socket, ZMQ_DONTWAIT) >= 0;
        zmq_msg_close(&frame);
        zmq_msg_close(&received);
        return sent;
    }

    // The next text the dealer receives. Received into a message, which releases the frame when it
    // goes: zmqpp's receive into a string keeps the last frame inside the socket until the next one.
    std::string Receive(std::size_t dealer)
    {
        zmqpp::message received;
        EXPECT_TRUE(dealers[dealer].receive(received, true));
        return received.parts() == 1 ? received.get(0) : std::string();
    }

    // Declared before the sockets so that it is destroyed after them; terminating a context waits
    // for its sockets to close.
    zmqpp::context context;
    zmqpp::socket router{context, zmqpp::socket_type::router};
    std::vector<zmqpp::socket> dealers;
};

TEST_F(QueueBudgetTest, AQueueTakesTextsWhileItHoldsLessThanItsShareAndFreesThemOnDelivery)
{
    QueueBudget budget(100, 1000);
    EXPECT_TRUE(Send(budget, "a", std::string(60, 'x')));
    EXPECT_TRUE(Send(budget, "a", std::string(60, 'y')));
    EXPECT_EQ(budget.Queued("a"), 120u);
    EXPECT_FALSE(Send(budget, "a", "z")) << "a holds more than its 100 bytes";
    EXPECT_TRUE(Send(budget, "b", std::string(500, 'w'))) << "one text of any size fits an empty queue";
    EXPECT_EQ(budget.Queued(), 620u);

    EXPECT_EQ(Receive(0), std::string(60, 'x'));
    EXPECT_EQ(budget.Queued("a"), 120u) << "a release counts once it is collected";
    EXPECT_TRUE(Send(budget, "a", "z")) << "the counts are collected before a text is refused";
    EXPECT_EQ(budget.Queued("a"), 61u);
    EXPECT_EQ(Receive(0), std::string(60, 'y'));
    EXPECT_EQ(Receive(0), "z");
    EXPECT_EQ(Receive(1), std::string(500, 'w'));
    budget.Collect();
    EXPECT_EQ(budget.Queued(), 0u);
}

TEST_F(QueueBudgetTest, WhenAllQueuesAreFullOnlyEmptyQueuesTakeMore)
{
    QueueBudget budget(100, 150);
    EXPECT_TRUE(Send(budget, "a", std::string(90, 'x')));
    EXPECT_TRUE(Send(budget, "b", std::string(90, 'y')));
    // a holds 90 bytes, below its own 100, so only the total can cause this refusal.
    EXPECT_FALSE(Send(budget, "a", "z")) << "180 bytes wait in all, more than 150";
    EXPECT_EQ(Receive(1), std::string(90, 'y'));
    EXPECT_TRUE(Send(budget, "b", std::string(90, 'y'))) << "b's queue is empty again";
}

TEST_F(QueueBudgetTest, AForwardIsRefusedOnlyOnCountsThatHoldEveryReleaseSoFar)
{
    QueueBudget budget(100, 1000);
    EXPECT_TRUE(Forward(budget, "a", "b", std::string(60, 'x')));
    EXPECT_TRUE(Forward(budget, "a", "b", std::string(60, 'y')));
    EXPECT_FALSE(Forward(budget, "a", "b", "z")) << "a holds more than its 100 bytes";
    EXPECT_EQ(Receive(0), std::string(60, 'x'));
    EXPECT_TRUE(Forward(budget, "a", "b", "z")) << "the bytes a took are collected before the budget refuses";
    EXPECT_EQ(budget.Queued("a"), 61u);
}

TEST_F(QueueBudgetTest, ChargesOutliveTheBudgetAndAreForgottenWhenReleased)
{
    auto budget = std::make_unique<QueueBudget>(100, 1000);
    EXPECT_TRUE(Send(*budget, "a", "kept"));
    EXPECT_THROW(Send(*budget, "gone", "to nobody"), zmqpp::zmq_internal_exception) << "no such connection";
    budget->Collect();
    EXPECT_EQ(budget->Queued("gone"), 0u) << "a message that was not sent is released with it";
    budget->Prune();
    EXPECT_EQ(budget->Queued("a"), 4u);
    budget.reset();
    EXPECT_EQ(Receive(0), "kept");
}

TEST_F(QueueBudgetTest, ForwardedFramesKeepTheirBytesAndChargesWhenChargesAreReused)
{
    // Rounds of frames of other sizes, each delivered before the next, so that later rounds reuse the
    // charges that libzmq released; short frames are held in the message itself, long ones shared.
    auto budget = std::make_unique<QueueBudget>(100000, 1000000);
    for (const std::size_t size : {600u, 20u, 5000u, 1u})
    {
        std::vector<std::string> texts;
        for (char fill = 'a'; fill < 'a' + 8; ++fill)
        {
            texts.emplace_back(size, fill);
            EXPECT_TRUE(Forward(*budget, "a", "b", texts.back()));
        }
        EXPECT_EQ(budget->Queued("a"), 8 * size);
        EXPECT_EQ(budget->Queued(), 8 * size);
        for (const std::string & text : texts)
            EXPECT_EQ(Receive(0), text);
        budget->Collect();
        EXPECT_EQ(budget->Queued("a"), 0u) << "every charge of size " << size << " was released";
    }
    budget->Prune();
    EXPECT_TRUE(Forward(*budget, "a", "b", "in flight while the budget goes"));
    budget.reset();
    EXPECT_EQ(Receive(0), "in flight while the budget goes");
}

} // namespace
