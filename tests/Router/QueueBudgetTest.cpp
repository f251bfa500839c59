// The bytes waiting inside libzmq for each connection, charged on send and released by libzmq.
#include "Router/detail/QueueBudget.h"

#include <zmqpp/zmqpp.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Kelstra::Tandrel::Routing::QueueBudget;

namespace {

class QueueBudgetTest : public testing::Test
{
protected:
    QueueBudgetTest()
    {
        router.set(zmqpp::socket_option::router_mandatory, true);
        router.bind("inproc://budget");
        for (const char * name : {"a", "b"})
        {
            auto & dealer = dealers.emplace_back(context, zmqpp::socket_type::dealer);
            dealer.set(zmqpp::socket_option::identity, std::string(name));
            dealer.connect("inproc://budget");
        }
    }

    // Queues text for the dealer named connection, if the budget lets it.
    bool Send(QueueBudget & budget, const std::string & connection, const std::string & text)
    {
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        const bool takes = budget.TakesText(connection);
        QueueBudget::Charge * const charge = budget.AddFrame(frame, connection, text);
        const bool added = charge != nullptr;
        EXPECT_EQ(takes, added) << "TakesText and AddFrame disagree for " << connection;
        if (!added)
        {
            EXPECT_EQ(zmq_msg_size(&frame), 0u) << "a refused text fills no frame";
            zmq_msg_close(&frame);
            return false;
        }
        void * socket = static_cast<void *>(router);
        const bool sent = zmq_send(socket, connection.data(), connection.size(), ZMQ_SNDMORE | ZMQ_DONTWAIT) >= 0 &&
            zmq_msg_send(&frame, socket, ZMQ_DONTWAIT) >= 0;
        const int error = zmq_errno();
        if (sent)
            budget.Sent(charge, QueueBudget::Clock::now());
        // What was not sent is released with its frame.
        zmq_msg_close(&frame);
        if (!sent && error != EAGAIN)
        {
            errno = error;
            throw zmqpp::zmq_internal_exception();
        }
        return sent;
    }

    // Forwards text to the dealer named connection as a frame received from sender, charged or as
    // received (plain), if the budget lets it; the received frame is closed after the send, as the
    // router closes it.
    bool Forward(QueueBudget & budget, const std::string & connection, const std::string & sender,
                 const std::string & text, bool plain = false)
    {
        zmq_msg_t received;
        zmq_msg_init_size(&received, text.size());
        std::memcpy(zmq_msg_data(&received), text.data(), text.size());
        QueueBudget::Charge * const admitted = budget.Admit(budget.AccountOf(connection), budget.AccountOf(sender),
                                                            received);
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        if (admitted != nullptr && plain)
            QueueBudget::Plain(admitted, frame);
        else if (admitted != nullptr)
            budget.Marked(admitted, frame);
        void * socket = static_cast<void *>(router);
        const bool sent = admitted != nullptr &&
            zmq_send(socket, connection.data(), connection.size(), ZMQ_SNDMORE | ZMQ_DONTWAIT) >= 0 &&
            zmq_msg_send(&frame, socket, ZMQ_DONTWAIT) >= 0;
        if (sent)
            budget.Sent(admitted, QueueBudget::Clock::now());
        else if (admitted != nullptr)
            budget.Unsent(admitted);
        zmq_msg_close(&frame);
        zmq_msg_close(&received);
        return sent;
    }

    // Forwards text to the dealer named connection from b as the router does at the time given: plain
    // when the budget lets it go plain. Returns whether it did.
    bool ForwardAt(QueueBudget & budget, const std::string & connection, const std::string & text,
                   QueueBudget::Clock::time_point now)
    {
        zmq_msg_t received;
        zmq_msg_init_size(&received, text.size());
        std::memcpy(zmq_msg_data(&received), text.data(), text.size());
        QueueBudget::Charge * const admitted = budget.Admit(budget.AccountOf(connection), budget.AccountOf("b"),
                                                            received);
        EXPECT_NE(admitted, nullptr);
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        const bool plain = budget.GoesPlain(*admitted, now);
        if (plain)
            QueueBudget::Plain(admitted, frame);
        else
            budget.Marked(admitted, frame);
        void * socket = static_cast<void *>(router);
        EXPECT_TRUE(zmq_send(socket, connection.data(), connection.size(), ZMQ_SNDMORE | ZMQ_DONTWAIT) >= 0 &&
                    zmq_msg_send(&frame, socket, ZMQ_DONTWAIT) >= 0);
        budget.Sent(admitted, now);
        zmq_msg_close(&frame);
        zmq_msg_close(&received);
        return plain;
    }

    // The next text the dealer receives. Received into a message, which releases the frame when it
    // goes: zmqpp's receive into a string keeps the last frame inside the socket until the next one.
    std::string Receive(std::size_t dealer)
    {
        zmqpp::message received;
        EXPECT_TRUE(dealers[dealer].receive(received, true));
        return received.parts() == 1 ? received.get(0) : std::string();
    }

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

TEST_F(QueueBudgetTest, PlainFramesStayChargedUntilTheReleaseOfAChargedOneSentAfterThem)
{
    QueueBudget budget(1000, 10000);
    EXPECT_TRUE(Forward(budget, "a", "b", "one", true));
    EXPECT_TRUE(Forward(budget, "a", "b", "two", true));
    EXPECT_TRUE(Forward(budget, "b", "a", "to b")) << "charged to another connection";
    EXPECT_EQ(Receive(0), "one");
    EXPECT_EQ(Receive(0), "two");
    EXPECT_EQ(Receive(1), "to b");
    budget.Collect();
    EXPECT_EQ(budget.Queued("a"), 6u) << "nothing charged was sent to a after its plain frames";
    EXPECT_EQ(budget.Queued(), 6u);

    EXPECT_TRUE(Forward(budget, "a", "b", "three"));
    EXPECT_TRUE(Forward(budget, "a", "b", "four", true));
    EXPECT_EQ(Receive(0), "three");
    EXPECT_EQ(Receive(0), "four");
    budget.Collect();
    EXPECT_EQ(budget.Queued("a"), 4u) << "a charged frame confirms the plain ones before it, not after";
    EXPECT_TRUE(Send(budget, "a", "copied"));
    EXPECT_EQ(Receive(0), "copied");
    budget.Collect();
    EXPECT_EQ(budget.Queued("a"), 0u) << "a copied text confirms them too";

    EXPECT_FALSE(Forward(budget, "gone", "b", "lost", true)) << "no such connection";
    EXPECT_EQ(budget.Queued("gone"), 0u) << "a plain frame libzmq did not take is taken off at once";
    EXPECT_TRUE(Forward(budget, "a", "b", "waits", true));
    EXPECT_EQ(budget.Queued("a"), 5u);
    budget.Gone("a");
    EXPECT_EQ(budget.Queued("a"), 0u) << "a connection that is gone takes its plain frames along";
    EXPECT_EQ(budget.Queued(), 0u);
    budget.Prune();
}

TEST_F(QueueBudgetTest, AFrameGoesPlainOnlyRightAfterASendWhileFewSmallOnesWait)
{
    // Plain frames may hold an eighth of the 8,000 bytes of a queue.
    QueueBudget budget(8000, 100000);
    using std::chrono::microseconds;
    const QueueBudget::Clock::time_point start = QueueBudget::Clock::now();
    EXPECT_FALSE(ForwardAt(budget, "a", "first", start)) << "nothing was sent to a before";
    EXPECT_TRUE(ForwardAt(budget, "a", "soon after", start + microseconds(500)));
    EXPECT_FALSE(ForwardAt(budget, "a", "a pause", start + microseconds(1500))) << "1 ms after the last send";
    EXPECT_EQ(budget.Unconfirmed(start + std::chrono::seconds(1)), std::vector<std::string>{"a"});
    for (int text = 0; text < 3; ++text)
        Receive(0);
    budget.Collect();
    EXPECT_TRUE(budget.Unconfirmed(start + std::chrono::seconds(1)).empty())
        << "the release of the charged frame confirmed the plain one";

    int plain = 0;
    while (ForwardAt(budget, "a", "burst", start + microseconds(1600)))
        ++plain;
    EXPECT_EQ(plain, 15) << "at most 15 plain frames wait, and the 16th is charged";
    for (int text = 0; text < 16; ++text)
        Receive(0);
    budget.Collect();
    EXPECT_TRUE(ForwardAt(budget, "a", std::string(600, 'x'), start + microseconds(1700)));
    EXPECT_FALSE(ForwardAt(budget, "a", std::string(500, 'y'), start + microseconds(1700)))
        << "plain frames of 1,100 bytes would wait";
    EXPECT_TRUE(ForwardAt(budget, "a", "after the big ones", start + microseconds(1800)))
        << "plain frames wait until a charged one after them is released, not sent";
    EXPECT_TRUE(budget.Unconfirmed(start + microseconds(1800)).empty()) << "sent to at the time given";
    EXPECT_EQ(budget.Unconfirmed(start + microseconds(1801)), std::vector<std::string>{"a"});
    for (int text = 0; text < 3; ++text)
        Receive(0);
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
    EXPECT_TRUE(Forward(*budget, "a", "b", "plain", true));
    budget.reset();
    EXPECT_EQ(Receive(0), "kept");
    EXPECT_EQ(Receive(0), "plain");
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
            // Every other one plain, and the last charged, which confirms them.
            EXPECT_TRUE(Forward(*budget, "a", "b", texts.back(), fill % 2 == 0 && fill != 'a' + 7));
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
