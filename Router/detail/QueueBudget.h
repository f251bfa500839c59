#pragma once

#include "Router/detail/ShortTextHash.h"

#include <zmq.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Kelstra::Tandrel::Routing {

// Bounds the bytes that wait inside libzmq for each connection and for all of them together. ZeroMQ
// bounds a queue by its count of messages only, so each text is handed to libzmq without a copy and
// charged to its connection until libzmq releases it (sent to the kernel, or dropped with its
// connection).
//
// A connection's queue takes a text while it holds less than the per-connection budget, so one text
// of any size fits an empty queue. Forwarded texts are also charged to their sender: each sender may
// fill only its share of the target's queue (the budget divided among the senders that have texts
// waiting there), and a sender with nothing waiting for the target gets one text in even when the
// queue is full, up to twice the budget; so peers flooding one member cannot shut out its other
// callers. While all queues together hold more than the total budget, only queues that are empty
// (or, for a forward, senders with nothing waiting for the target) take more, so peers that do not
// read cannot crowd out those that do.
//
// Owned and used by one thread; libzmq's threads release what it charged. The charges outlive this
// object: a message still inside libzmq when it goes is released safely later. A release only hands
// the charge back, without a lock; this thread takes its bytes off the accounts when it collects the
// charges handed back (Collect, and whenever the counts it has would refuse a text, so that no text
// is refused that the released bytes leave room for). So the counts are written by one thread only,
// and no cache line of theirs moves between threads for every text. The charges of forwarded frames
// are kept for reuse, so that forwarding allocates none and no charge is freed on another thread than
// the one that made it.
//
// libzmq releases a connection's messages in the order they were sent, so a forwarded frame that
// another charged one follows to the same connection may go to libzmq as it was received (Plain), with
// no release of its own to wait for: it stays on its account until the release of a charged frame sent
// after it (Marked, or a text of AddFrame) confirms it. Counts thus only ever run high, by a few small
// frames a connection (GoesPlain), and the caller sends a charged frame to a connection that plain ones
// wait for once it is sent nothing more (Unconfirmed), and tells the budget of a connection that is gone
// (Gone), whose queue libzmq frees.
class QueueBudget
{
public:
    using Clock = std::chrono::steady_clock;

    // What libzmq holds of a frame the budget counts.
    struct Charge;

    // The bytes waiting for one connection, and of a connection's account the shares of its senders.
    // A caller that sends to a connection often may keep its account and give it in place of the
    // connection's routing id; the budget keeps an account for as long as anybody holds it or bytes
    // wait in it, so a connection has one account at a time.
    struct Account
    {
        std::size_t bytes = 0;
        // Of a connection's account: how many senders have texts waiting for it, and their shares,
        // by the sender's own account.
        std::size_t senders = 0;
        std::unordered_map<std::shared_ptr<Account>, std::shared_ptr<Account>> bySender;
        // Of a connection's account: the charged frames sent to it so far, and the plain frames sent to it
        // that no release has confirmed yet, oldest first, with their count and bytes.
        std::uint64_t charged = 0;
        Charge * plainFirst = nullptr;
        Charge * plainLast = nullptr;
        std::size_t plainTexts = 0;
        std::size_t plainBytes = 0;
        // When the connection was last sent a frame.
        Clock::time_point lastSent{};
    };

    QueueBudget(std::size_t perConnection, std::size_t total);
    ~QueueBudget();

    QueueBudget(const QueueBudget &) = delete;
    QueueBudget & operator=(const QueueBudget &) = delete;

    // The account of connection.
    std::shared_ptr<Account> AccountOf(const std::string & connection);
    // Makes frame, an empty message, hold a copy of text, charged to connection until libzmq releases
    // it; closing the frame unsent releases it too. Null, with frame left empty, when connection's
    // queue or the whole budget is full.
    Charge * AddFrame(zmq_msg_t & frame, const std::string & connection, std::string_view text);
    // Whether connection's queue takes a text now, as AddFrame decides it: so that a large answer
    // whose queue is full is not built only to be refused.
    bool TakesText(const std::string & connection);
    // The same for a received frame forwarded from the sender of the account given to the connection
    // of the other, whose bytes are handed on without a copy: they move into the charge returned,
    // leaving received empty, until Plain or Marked makes the frame that is sent; the caller sends it
    // and tells how that went (Sent, Unsent). Null, with received left as it was, when the budget refuses.
    Charge * Admit(const std::shared_ptr<Account> & connection, const std::shared_ptr<Account> & sender,
                   zmq_msg_t & received);
    // Whether the admitted frame may go plain: when its connection was sent to very lately, so that more
    // is likely to follow soon, and the plain frames that wait for confirmation stay few and small.
    bool GoesPlain(const Charge & admitted, Clock::time_point now) const noexcept;
    // Makes frame, an empty message, the admitted bytes as they were received.
    static void Plain(Charge * admitted, zmq_msg_t & frame) noexcept;
    // Makes frame, an empty message, the admitted bytes charged: its release (or closing it unsent)
    // releases them, and confirms the plain frames sent to the connection before it.
    void Marked(Charge * admitted, zmq_msg_t & frame);
    // Notes that libzmq took the frame of a charge, right after the send and before anything collects.
    void Sent(Charge * charge, Clock::time_point now) noexcept;
    // Notes that libzmq did not take it; the caller then closes the frame. A plain frame's bytes are
    // taken off their account at once.
    void Unsent(Charge * charge) noexcept;
    // The connection is gone, and with it what waited for it: its plain frames are taken off its account.
    void Gone(const std::string & connection) noexcept;
    // The connections that plain frames wait for and that were last sent to before the given time: a
    // charged frame sent to them confirms those that libzmq is done with, or its send finds them gone.
    std::vector<std::string> Unconfirmed(Clock::time_point sentBefore) const;
    // Takes the bytes of what libzmq released since the last time off their accounts.
    void Collect() noexcept;
    // Bytes waiting for connection, as of the last Collect.
    std::size_t Queued(const std::string & connection) const;
    static std::size_t Queued(const Account & connection) noexcept;
    // Bytes waiting for all connections together, as of the last Collect.
    std::size_t Queued() const noexcept;
    // Forgets the connections and senders that have nothing waiting and that nobody holds, and frees
    // the spare charges beyond a few thousand.
    void Prune();

private:
    struct Pool;

    // Whether a queue holding queued bytes may take more while all queues hold the given total.
    bool Takes(std::size_t queued, std::size_t limit) const noexcept;
    // Whether admits() holds on the counts as they are, or else once the released charges are collected:
    // the counts only fall when they are, so a text admitted on counts not collected is one that
    // collected counts admit too.
    template <typename Check>
    bool Admits(Check admits);
    // Counts a charge on its accounts, and takes it off them.
    void Count(Charge & charge) noexcept;
    void Uncount(Charge & charge) noexcept;
    // Makes frame the bytes of charge, released through it.
    void Wrap(zmq_msg_t & frame, Charge * charge, void * bytes);
    // Takes the plain frames of a connection off its account: those sent before its charged frame
    // number charged.
    void Confirm(Account & connection, std::uint64_t charged) noexcept;
    // Keeps a forwarded frame's charge for reuse, or frees a text's.
    void Recycle(Charge * charge) noexcept;
    // A charge for a forwarded frame: a spare one if there is any.
    Charge * TakeSpare();
    static void Release(void * data, void * hint);

    std::size_t m_perConnection;
    std::size_t m_total;
    // The most that plain frames may hold for one connection.
    std::size_t m_plainBytes;
    std::size_t m_queued = 0;
    // Shared with the charges, which end it when the last of them goes.
    Pool * m_pool;
    // Spare charges taken from the pool, this thread's own.
    Charge * m_spares = nullptr;
    std::unordered_map<std::string, std::shared_ptr<Account>, ShortTextHash> m_accounts;
};

} // namespace Kelstra::Tandrel::Routing
