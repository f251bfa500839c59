#include "router/QueueBudget.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

namespace Kelstra::Tandrel::Tools {

namespace {

// Spare charges kept beyond this many are freed at the next Prune.
constexpr std::size_t s_keptSpares = 4096;

} // namespace

// What the budget and its charges share: the bytes waiting for all connections, and the charges of
// forwarded frames that libzmq released, for reuse. It lives while the budget or any charge does.
struct QueueBudget::Pool
{
    std::atomic<std::size_t> queued{0};
    // A stack that libzmq's threads push released charges on and that the budget's thread only ever
    // empties whole, so no charge leaves it while another is pushed and it needs no lock. Closed once
    // the budget is gone: a charge released then is freed.
    std::atomic<Charge *> released{nullptr};
    // The budget, and every charge that exists.
    std::atomic<std::size_t> users{1};
    // The accounts and shares that charges still name once the budget is gone; a charge names them
    // without holding them, so that no count of theirs changes on two threads for every text.
    std::vector<std::shared_ptr<Account>> orphans;

    static Charge * Closed() noexcept;
    // Drops one user; the last one ends the pool.
    void Leave() noexcept
    {
        if (users.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
};

// What libzmq holds for a connection: the accounts it is charged to (the connection's, and for a
// forward its sender's share of it) and its size, then either a received frame whose bytes are handed
// on, or the bytes themselves, in the same allocation.
struct QueueBudget::Charge
{
    explicit Charge(Pool * owner) noexcept
        : pool(owner)
    {
    }

    // A charge with room for bytes after it.
    static Charge * Make(Pool & pool, std::size_t bytes)
    {
        void * storage = ::operator new(sizeof(Charge) + bytes);
        pool.users.fetch_add(1, std::memory_order_relaxed);
        return new (storage) Charge(&pool);
    }

    static void Free(Charge * charge) noexcept
    {
        Pool * pool = charge->pool;
        charge->~Charge();
        ::operator delete(charge);
        pool->Leave();
    }

    // Gives a released charge of a forwarded frame back to the pool, or frees it once the pool is closed.
    static void GiveBack(Charge * charge) noexcept
    {
        std::atomic<Charge *> & released = charge->pool->released;
        Charge * top = released.load(std::memory_order_relaxed);
        do
        {
            if (top == Pool::Closed())
                return Free(charge);
            charge->next = top;
        } while (!released.compare_exchange_weak(top, charge, std::memory_order_release, std::memory_order_relaxed));
    }

    // Frees a list of charges linked by next.
    static void FreeAll(Charge * charge) noexcept
    {
        while (charge != nullptr)
            Free(std::exchange(charge, charge->next));
    }

    Pool * pool;
    // Live while the charge is: the budget forgets an account or a share only once no bytes wait in
    // it, and a charge of any bytes takes its own from them last of all it does.
    Account * account = nullptr;
    Account * share = nullptr;
    std::size_t size = 0;
    bool holdsFrame = false;
    zmq_msg_t frame{};
    // The next in the pool's stack, or in the budget's spares.
    Charge * next = nullptr;

    char * Bytes() noexcept { return reinterpret_cast<char *>(this + 1); }
};

QueueBudget::Charge * QueueBudget::Pool::Closed() noexcept
{
    // An address that no charge has.
    static Charge closed(nullptr);
    return &closed;
}

QueueBudget::QueueBudget(std::size_t perConnection, std::size_t total)
    : m_perConnection(perConnection)
    , m_total(total)
    , m_pool(new Pool)
{
}

QueueBudget::~QueueBudget()
{
    // Accounts name each other as senders; the charges still in libzmq keep what they name alive
    // through the pool.
    for (auto & account : m_accounts)
    {
        for (auto & share : account.second->bySender)
            m_pool->orphans.push_back(std::move(share.second));
        account.second->bySender.clear();
        m_pool->orphans.push_back(std::move(account.second));
    }
    Charge::FreeAll(m_spares);
    Charge::FreeAll(m_pool->released.exchange(Pool::Closed(), std::memory_order_acquire));
    m_pool->Leave();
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
    return queued < limit && (queued == 0 || m_pool->queued.load(std::memory_order_relaxed) < m_total);
}

bool QueueBudget::AddFrame(zmq_msg_t & frame, const std::string & connection, std::string_view text)
{
    const std::shared_ptr<Account> account = AccountOf(connection);
    if (!Takes(account->bytes.load(std::memory_order_relaxed), m_perConnection))
        return false;
    Charge * charge = Charge::Make(*m_pool, text.size());
    charge->account = account.get();
    charge->size = text.size();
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
    Charge * charge = TakeSpare();
    charge->account = account.get();
    charge->share = share.get();
    charge->size = zmq_msg_size(&received);
    // The bytes are moved, not shared: a copy would count their users on this thread as well as on
    // libzmq's, which frees them.
    zmq_msg_init(&charge->frame);
    zmq_msg_move(&charge->frame, &received);
    charge->holdsFrame = true;
    Append(frame, charge, zmq_msg_data(&charge->frame));
    return true;
}

void QueueBudget::Append(zmq_msg_t & frame, Charge * charge, void * bytes)
{
    // A charge of no bytes is not counted anywhere, so that its release need not name the accounts
    // (see Release).
    if (charge->size != 0)
    {
        charge->account->bytes.fetch_add(charge->size, std::memory_order_relaxed);
        if (charge->share != nullptr && charge->share->bytes.fetch_add(charge->size, std::memory_order_relaxed) == 0)
            charge->account->senders.fetch_add(1, std::memory_order_relaxed);
        m_pool->queued.fetch_add(charge->size, std::memory_order_relaxed);
    }
    if (zmq_msg_init_data(&frame, bytes, charge->size, &QueueBudget::Release, charge) != 0)
    {
        Release(bytes, charge);
        zmq_msg_init(&frame);
        throw std::bad_alloc();
    }
}

QueueBudget::Charge * QueueBudget::TakeSpare()
{
    if (m_spares == nullptr)
        m_spares = m_pool->released.exchange(nullptr, std::memory_order_acquire);
    if (m_spares == nullptr)
        return Charge::Make(*m_pool, 0);
    return std::exchange(m_spares, m_spares->next);
}

void QueueBudget::Release(void *, void * hint)
{
    auto * charge = static_cast<Charge *>(hint);
    // The budget's thread may forget a share or an account as soon as it sees no bytes waiting in
    // it, so each is touched here for the last time by taking the charge's bytes from it.
    if (charge->size != 0)
    {
        if (charge->share != nullptr &&
            charge->share->bytes.fetch_sub(charge->size, std::memory_order_acq_rel) == charge->size)
            charge->account->senders.fetch_sub(1, std::memory_order_relaxed);
        charge->pool->queued.fetch_sub(charge->size, std::memory_order_relaxed);
        charge->account->bytes.fetch_sub(charge->size, std::memory_order_acq_rel);
    }
    charge->account = nullptr;
    charge->share = nullptr;
    if (!charge->holdsFrame)
        return Charge::Free(charge);
    zmq_msg_close(&charge->frame);
    Charge::GiveBack(charge);
}

std::size_t QueueBudget::Queued(const std::string & connection) const
{
    const auto found = m_accounts.find(connection);
    return found != m_accounts.end() ? Queued(*found->second) : 0;
}

std::size_t QueueBudget::Queued(const Account & connection) noexcept { return connection.bytes.load(); }

std::size_t QueueBudget::Queued() const noexcept { return m_pool->queued.load(); }

void QueueBudget::Prune()
{
    for (auto account = m_accounts.begin(); account != m_accounts.end();)
    {
        auto & shares = account->second->bySender;
        for (auto share = shares.begin(); share != shares.end();)
            share = share->second->bytes.load(std::memory_order_acquire) == 0 ? shares.erase(share) : std::next(share);
        if (account->second->bytes.load(std::memory_order_acquire) == 0 && shares.empty() &&
            account->second.use_count() == 1)
            account = m_accounts.erase(account);
        else
            ++account;
    }
    // What a burst left beyond the spares that steady traffic reuses is given back to the heap.
    Charge * last = m_spares;
    for (std::size_t kept = 1; last != nullptr && kept < s_keptSpares; ++kept)
        last = last->next;
    if (last != nullptr)
        Charge::FreeAll(std::exchange(last->next, nullptr));
}

} // namespace Kelstra::Tandrel::Tools
