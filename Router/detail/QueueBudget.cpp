#include "Router/detail/QueueBudget.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

namespace Kelstra::Tandrel::Routing {

namespace {

// Spare charges kept beyond this many are freed at the next Prune.
constexpr std::size_t s_keptSpares = 4096;
// A frame goes plain only to a connection sent to less than this long ago, and while fewer than this
// many plain frames, of at most the lesser of these bytes, wait for it.
constexpr std::chrono::milliseconds s_plainGap{1};
constexpr std::size_t s_plainTexts = 16;
constexpr std::size_t s_plainBytes = 16384;
constexpr std::size_t s_plainShare = 8;

} // namespace

// What the budget and its charges share: the charges that libzmq released, for the budget to collect.
// It lives while the budget or any charge does.
struct QueueBudget::Pool
{
    // A stack that libzmq's threads push released charges on and that the budget's thread only ever
    // empties whole, so no charge leaves it while another is pushed and it needs no lock. Closed once
    // the budget is gone: a charge released then is freed.
    std::atomic<Charge *> released{nullptr};
    // The budget, and every charge that exists.
    std::atomic<std::size_t> users{1};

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

    // Gives a released charge back to the pool, or frees it once the pool is closed.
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
    // Live until the budget collects the charge: it forgets an account or a share only once no bytes
    // wait in it.
    Account * account = nullptr;
    Account * share = nullptr;
    std::size_t size = 0;
    // Of a charged frame sent, its number among its connection's; of a plain one, how many charged
    // ones were sent to the connection before it.
    std::uint64_t number = 0;
    // A forwarded frame's, kept for reuse; it holds the received frame until Plain sends that.
    bool forwarded = false;
    bool holdsFrame = false;
    zmq_msg_t frame{};
    // The next in the pool's stack, in the budget's spares, or among its connection's plain frames.
    Charge * next = nullptr;

    char * Bytes() noexcept { return reinterpret_cast<char *>(this + 1); }
    // A forwarded frame whose bytes Plain handed to libzmq as they were received.
    bool SentAsReceived() const noexcept { return forwarded && !holdsFrame; }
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
    , m_plainBytes(std::min(s_plainBytes, perConnection / s_plainShare))
    , m_pool(new Pool)
{
}

QueueBudget::~QueueBudget()
{
    // Accounts name each other as senders. A charge still in libzmq no longer looks at its accounts.
    for (auto & account : m_accounts)
    {
        account.second->bySender.clear();
        Charge::FreeAll(std::exchange(account.second->plainFirst, nullptr));
        account.second->plainLast = nullptr;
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
    return queued < limit && (queued == 0 || m_queued < m_total);
}

template <typename Check>
bool QueueBudget::Admits(Check admits)
{
    if (admits())
        return true;
    Collect();
    return admits();
}

QueueBudget::Charge * QueueBudget::AddFrame(zmq_msg_t & frame, const std::string & connection, std::string_view text)
{
    const std::shared_ptr<Account> account = AccountOf(connection);
    if (!Admits([&] { return Takes(account->bytes, m_perConnection); }))
        return nullptr;
    Charge * charge = Charge::Make(*m_pool, text.size());
    charge->account = account.get();
    charge->size = text.size();
    if (!text.empty())
        std::memcpy(charge->Bytes(), text.data(), text.size());
    Count(*charge);
    Wrap(frame, charge, charge->Bytes());
    return charge;
}

bool QueueBudget::TakesText(const std::string & connection)
{
    const auto account = m_accounts.find(connection);
    const Account * queue = account == m_accounts.end() ? nullptr : account->second.get();
    return Admits([&] { return Takes(queue == nullptr ? 0 : queue->bytes, m_perConnection); });
}

QueueBudget::Charge * QueueBudget::Admit(const std::shared_ptr<Account> & account,
                                         const std::shared_ptr<Account> & sender, zmq_msg_t & received)
{
    std::shared_ptr<Account> & share = account->bySender[sender];
    if (!share)
        share = std::make_shared<Account>();
    const auto admits = [&] {
        // A sender's first text for the target: its own share is empty, so only a queue twice full
        // (or all queues full, while the target has texts waiting) keeps it out.
        if (share->bytes == 0)
            return Takes(account->bytes, 2 * m_perConnection);
        return Takes(account->bytes, m_perConnection) &&
            share->bytes < m_perConnection / std::max<std::size_t>(account->senders, 1);
    };
    if (!Admits(admits))
        return nullptr;
    Charge * charge = TakeSpare();
    charge->account = account.get();
    charge->share = share.get();
    charge->size = zmq_msg_size(&received);
    // The bytes are moved, not shared: a copy would count their users on this thread as well as on
    // libzmq's, which frees them.
    zmq_msg_init(&charge->frame);
    zmq_msg_move(&charge->frame, &received);
    charge->holdsFrame = true;
    Count(*charge);
    return charge;
}

bool QueueBudget::GoesPlain(const Charge & admitted, Clock::time_point now) const noexcept
{
    const Account & account = *admitted.account;
    return now - account.lastSent < s_plainGap && account.plainTexts + 1 < s_plainTexts &&
        account.plainBytes + admitted.size <= m_plainBytes;
}

void QueueBudget::Plain(Charge * admitted, zmq_msg_t & frame) noexcept
{
    zmq_msg_move(&frame, &admitted->frame);
    admitted->holdsFrame = false;
}

void QueueBudget::Marked(Charge * admitted, zmq_msg_t & frame)
{
    Wrap(frame, admitted, zmq_msg_data(&admitted->frame));
}

void QueueBudget::Sent(Charge * charge, Clock::time_point now) noexcept
{
    // A charge of no bytes names no account (see Count), so it neither confirms nor waits for confirmation.
    if (charge->size == 0)
    {
        if (charge->SentAsReceived())
            Recycle(charge);
        return;
    }
    Account & account = *charge->account;
    account.lastSent = now;
    if (!charge->SentAsReceived())
    {
        // libzmq may have released it already; only this thread collects, so it is not collected yet.
        charge->number = ++account.charged;
        return;
    }
    charge->number = account.charged;
    charge->next = nullptr;
    (account.plainLast != nullptr ? account.plainLast->next : account.plainFirst) = charge;
    account.plainLast = charge;
    ++account.plainTexts;
    account.plainBytes += charge->size;
}

void QueueBudget::Unsent(Charge * charge) noexcept
{
    // A charged frame is released as it is closed.
    if (!charge->SentAsReceived())
        return;
    Uncount(*charge);
    Recycle(charge);
}

void QueueBudget::Gone(const std::string & connection) noexcept
{
    if (const auto account = m_accounts.find(connection); account != m_accounts.end())
        Confirm(*account->second, UINT64_MAX);
}

std::vector<std::string> QueueBudget::Unconfirmed(Clock::time_point sentBefore) const
{
    std::vector<std::string> connections;
    for (const auto & [connection, account] : m_accounts)
        if (account->plainFirst != nullptr && account->lastSent < sentBefore)
            connections.push_back(connection);
    return connections;
}

void QueueBudget::Count(Charge & charge) noexcept
{
    // A charge of no bytes is not counted anywhere, so that its collection need not name the accounts
    // (see Collect).
    if (charge.size == 0)
        return;
    charge.account->bytes += charge.size;
    if (charge.share != nullptr && std::exchange(charge.share->bytes, charge.share->bytes + charge.size) == 0)
        ++charge.account->senders;
    m_queued += charge.size;
}

void QueueBudget::Uncount(Charge & charge) noexcept
{
    if (charge.size == 0)
        return;
    charge.account->bytes -= charge.size;
    if (charge.share != nullptr && (charge.share->bytes -= charge.size) == 0)
        --charge.account->senders;
    m_queued -= charge.size;
}

void QueueBudget::Wrap(zmq_msg_t & frame, Charge * charge, void * bytes)
{
    if (zmq_msg_init_data(&frame, bytes, charge->size, &QueueBudget::Release, charge) != 0)
    {
        Release(bytes, charge);
        zmq_msg_init(&frame);
        throw std::bad_alloc();
    }
}

void QueueBudget::Confirm(Account & connection, std::uint64_t charged) noexcept
{
    while (connection.plainFirst != nullptr && connection.plainFirst->number < charged)
    {
        Charge * plain = std::exchange(connection.plainFirst, connection.plainFirst->next);
        --connection.plainTexts;
        connection.plainBytes -= plain->size;
        Uncount(*plain);
        Recycle(plain);
    }
    if (connection.plainFirst == nullptr)
        connection.plainLast = nullptr;
}

void QueueBudget::Recycle(Charge * charge) noexcept
{
    charge->account = nullptr;
    charge->share = nullptr;
    charge->number = 0;
    if (charge->forwarded)
        charge->next = std::exchange(m_spares, charge);
    else
        Charge::Free(charge);
}

QueueBudget::Charge * QueueBudget::TakeSpare()
{
    if (m_spares == nullptr)
        Collect();
    if (m_spares == nullptr)
    {
        Charge * charge = Charge::Make(*m_pool, 0);
        charge->forwarded = true;
        return charge;
    }
    return std::exchange(m_spares, m_spares->next);
}

void QueueBudget::Release(void *, void * hint)
{
    auto * charge = static_cast<Charge *>(hint);
    if (charge->holdsFrame)
        zmq_msg_close(&charge->frame);
    Charge::GiveBack(charge);
}

void QueueBudget::Collect() noexcept
{
    // Looked at first, so that a collection that finds nothing takes no cache line from libzmq's thread.
    if (m_pool->released.load(std::memory_order_relaxed) == nullptr)
        return;
    for (Charge * charge = m_pool->released.exchange(nullptr, std::memory_order_acquire); charge != nullptr;)
    {
        Charge * next = charge->next;
        if (charge->number != 0)
            Confirm(*charge->account, charge->number);
        Uncount(*charge);
        Recycle(charge);
        charge = next;
    }
}

std::size_t QueueBudget::Queued(const std::string & connection) const
{
    const auto found = m_accounts.find(connection);
    return found != m_accounts.end() ? Queued(*found->second) : 0;
}

std::size_t QueueBudget::Queued(const Account & connection) noexcept { return connection.bytes; }

std::size_t QueueBudget::Queued() const noexcept { return m_queued; }

void QueueBudget::Prune()
{
    Collect();
    for (auto account = m_accounts.begin(); account != m_accounts.end();)
    {
        auto & shares = account->second->bySender;
        for (auto share = shares.begin(); share != shares.end();)
            share = share->second->bytes == 0 ? shares.erase(share) : std::next(share);
        if (account->second->bytes == 0 && shares.empty() && account->second.use_count() == 1)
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

} // namespace Kelstra::Tandrel::Routing
