#include "Router/Router.h"

#include "Peer/ErrorCodes.h"
#include "Router/detail/RouterImpl.h"

#include <utility>

namespace Kelstra::Tandrel {

const std::string Router::s_nameInUseError = "name_in_use";
const std::string Router::s_nameNotAllowedError = "name_not_allowed";
const std::string Router::s_tooManyMembersError = "too_many_members";
const std::string Router::s_targetLostError(Peer::ErrorCodes::targetLost);
const std::string Router::s_senderMismatchError = "sender_mismatch";
const std::string Router::s_rateLimitedError(Peer::ErrorCodes::rateLimited);
const std::string Router::s_answerTooLargeError(Peer::ErrorCodes::answerTooLarge);
const std::string Router::s_statusFunction = "Status";

Router::Router(Settings settings)
    : Router(std::make_shared<zmqpp::context>(), std::move(settings))
{
}

Router::Router(std::shared_ptr<zmqpp::context> context, Settings settings)
    : m_impl(std::make_unique<Impl>(std::move(context), std::move(settings)))
{
}

Router::~Router() = default;

const Router::Settings & Router::GetSettings() const noexcept { return m_impl->GetSettings(); }

void Router::Run() { m_impl->Run(); }

void Router::Stop() noexcept { m_impl->Stop(); }

void Router::Reload() noexcept { m_impl->Reload(); }

} // namespace Kelstra::Tandrel
