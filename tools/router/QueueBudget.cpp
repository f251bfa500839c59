#include "router/QueueBudget.h"

#include <cstring>
#include <new>

namespace Kelstra::Tandrel::Tools {

// One text handed to libzmq: its account, its size, then its bytes, in one allocation.
struct QueueBudget::Charge
{
    std::shared_ptr<Account> account;
    std::size_t size;

    char * Bytes() noexcept { return reinterpret_cast<char *>(this + 1); }
};

QueueBudget::QueueBudget(std::size_t perConnection, std::size_t total)
    : m_perConnection(perConnection)
    , m_total(total)
    , m_queued(std::make_shared<std::atomic<std::size_t>>(0))
{
}

bool QueueBudget::AddFrame(zmqpp::message & message, const std::string & connection, std::string_view text)
{
    std::shared_ptr<Account> & account = m_accounts[connection];
    if (!account)
    {
        account = std::make_shared<Account>();
        account->total = m_queued;
    }
    const std::size_t queued = account->bytes.load(std::memory_order_relaxed);
    if (queued >= m_perConnection || (queued > 0 && m_queued->load(std::memory_order_relaxed) >= m_total))
        return false;

    void * storage = ::operator new(sizeof(Charge) + text.size());
    auto * charge = new (storage) Charge{account, text.size()};
    if (!text.empty())
        std::memcpy(charge->Bytes(), text.data(), text.size());
    account->bytes += text.size();
    *m_queued += text.size();
    try
    {
        message.add_nocopy(charge->Bytes(), text.size(), &QueueBudget::Release, charge);
    }
    catch (...)
    {
        Release(charge->Bytes(), charge);
        throw;
    }
    return true;
}

void QueueBudget::Release(void *, void * hint)
{
    auto * charge = static_cast<Charge *>(hint);
    charge->account->bytes -= charge->size;
    *charge->account->total -= charge->size;
    charge->~Charge();
    ::operator delete(charge);
}

std::size_t QueueBudget::Queued(const std::string & connection) const
{
    const auto found = m_accounts.find(connection);
    return found != m_accounts.end() ? found->second->bytes.load() : 0;
}

std::size_t QueueBudget::Queued() const noexcept
{
    return m_queued->load();
}

void QueueBudget::Prune()
{
    for (auto account = m_accounts.begin(); account != m_accounts.end();)
    {
        if (account->second->bytes.load() == 0)
            account = m_accounts.erase(account);
        else
            ++account;
    }
}

} // namespace Kelstra::Tandrel::Tools
