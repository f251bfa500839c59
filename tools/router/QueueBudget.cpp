#include "router/QueueBudget.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

namespace Kelstra::Tandrel::Tools {

// What libzmq holds for a connection: the accounts it is charged to (the connection's, and for a
// forward its sender's share of it) and its size, then either a received frame whose bytes are handed
// on, or the bytes themselves, in the same allocation.
struct QueueBudget::Charge
{
    Charge(std::shared_ptr<std::atomic<std::size_t>> queued, std::shared_ptr<Account> charged, std::size_t bytes)
        : total(std::move(queued))
        , account(std::move(charged))
        , size(bytes)
    {
    }

    std::shared_ptr<std::atomic<std::size_t>> total;
    std::shared_ptr<Account> account;
    std::shared_ptr<Account> share;
    std::size_t size;
    bool holdsFrame = false;
    zmq_msg_t frame{};

    char * Bytes() noexcept { return reinterpret_cast<char *>(this + 1); }
};

QueueBudget::QueueBudget(std::size_t perConnection, std::size_t total)
    : m_perConnection(perConnection)
    , m_total(total)
    , m_queued(std::make_shared<std::atomic<std::size_t>>(0))
{
}

QueueBudget::~QueueBudget()
{
    // Accounts name each other as senders; the charges still in libzmq hold what they need.
    for (auto & account : m_accounts)
        account.second->bySender.clear();
}

std::shared_ptr<QueueBudget::Account> QueueBudget::AccountOf(const std::string & connection)
{
    std::shared_ptr<Account> & account = m_accounts[connection];
    if (!account)
        account = std::make_shared<Account>();
    return account;
}

bool QueueBudget::Takes(std::size_t queued, std::size_t limit) const noexcept
{
    return queued < limit && (queued == 0 || m_queued->load(std::memory_order_relaxed) < m_total);
}

bool QueueBudget::AddFrame(zmq_msg_t & frame, const std::string & connection, std::string_view text)
{
    const std::shared_ptr<Account> account = AccountOf(connection);
    if (!Takes(account->bytes.load(std::memory_order_relaxed), m_perConnection))
        return false;
    void * storage = ::operator new(sizeof(Charge) + text.size());
    auto * charge = new (storage) Charge(m_queued, account, text.size());
    if (!text.empty())
        std::memcpy(charge->Bytes(), text.data(), text.size());
    Append(frame, charge, charge->Bytes());
    return true;
}

bool QueueBudget::TakesText(const std::string & connection) const
{
    const auto account = m_accounts.find(connection);
    return Takes(account == m_accounts.end() ? 0 : account->second->bytes.load(std::memory_order_relaxed),
                 m_perConnection);
}

bool QueueBudget::AddFrame(zmq_msg_t & frame, const std::shared_ptr<Account> & account,
                           const std::shared_ptr<Account> & sender, zmq_msg_t & received)
{
    std::shared_ptr<Account> & share = account->bySender[sender];
    if (!share)
        share = std::make_shared<Account>();
    const std::size_t mine = share->bytes.load(std::memory_order_relaxed);
    const std::size_t queued = account->bytes.load(std::memory_order_relaxed);
    if (mine == 0)
    {
        // A sender's first text for the target: its own share is empty, so only a queue twice full
        // (or all queues full, while the target has texts waiting) keeps it out.
        if (!Takes(queued, 2 * m_perConnection))
            return false;
    }
    else
    {
        const std::size_t senders = std::max<std::size_t>(account->senders.load(std::memory_order_relaxed), 1);
        if (!Takes(queued, m_perConnection) || mine >= m_perConnection / senders)
            return false;
    }
    auto * charge = new Charge(m_queued, account, zmq_msg_size(&received));
    charge->share = share;
    zmq_msg_init(&charge->frame);
    // A copy shares the bytes (libzmq counts their users), so the received frame, which the router
    // still reads after the send, stays whole.
    zmq_msg_copy(&charge->frame, &received);
    charge->holdsFrame = true;
    Append(frame, charge, zmq_msg_data(&charge->frame));
    return true;
}

void QueueBudget::Append(zmq_msg_t & frame, Charge * charge, void * bytes)
{
    charge->account->bytes += charge->size;
    if (charge->share && charge->share->bytes.fetch_add(charge->size) == 0)
        ++charge->account->senders;
    *m_queued += charge->size;
    if (zmq_msg_init_data(&frame, bytes, charge->size, &QueueBudget::Release, charge) != 0)
    {
        Release(bytes, charge);
        zmq_msg_init(&frame);
        throw std::bad_alloc();
    }
}

void QueueBudget::Release(void *, void * hint)
{
    auto * charge = static_cast<Charge *>(hint);
    charge->account->bytes -= charge->size;
    if (charge->share && charge->share->bytes.fetch_sub(charge->size) == charge->size)
        --charge->account->senders;
    *charge->total -= charge->size;
    if (charge->holdsFrame)
    {
        zmq_msg_close(&charge->frame);
        delete charge;
        return;
    }
    charge->~Charge();
    ::operator delete(charge);
}

std::size_t QueueBudget::Queued(const std::string & connection) const
{
    const auto found = m_accounts.find(connection);
    return found != m_accounts.end() ? Queued(*found->second) : 0;
}

std::size_t QueueBudget::Queued(const Account & connection) noexcept { return connection.bytes.load(); }

std::size_t QueueBudget::Queued() const noexcept { return m_queued->load(); }

void QueueBudget::Prune()
{
    for (auto account = m_accounts.begin(); account != m_accounts.end();)
    {
        auto & shares = account->second->bySender;
        for (auto share = shares.begin(); share != shares.end();)
            share = share->second->bytes.load() == 0 ? shares.erase(share) : std::next(share);
        if (account->second->bytes.load() == 0 && shares.empty() && account->second.use_count() == 1)
            account = m_accounts.erase(account);
        else
            ++account;
    }
}

} // namespace Kelstra::Tandrel::Tools
