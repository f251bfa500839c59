/*
 * Passes each public call on to the Impl that the Router owns, which keeps the workings out of the
 * public header. Both constructors end in the one that takes a context, the first by making a new
 * context for it.
 */
#include "Router/Router.h"

#include "Protocol/ErrorCodes.h"
#include "Protocol/FunctionNames.h"
#include "Router/detail/RouterImpl.h"

#include <utility>

namespace Kelstra::Tandrel {

// Built during static initialization, so another source file's static initializer may run before
// they hold their text.
const std::string Router::s_nameInUseError(Protocol::ErrorCodes::nameInUse);
const std::string Router::s_nameNotAllowedError(Protocol::ErrorCodes::nameNotAllowed);
const std::string Router::s_tooManyMembersError(Protocol::ErrorCodes::tooManyMembers);
const std::string Router::s_targetLostError(Protocol::ErrorCodes::targetLost);
const std::string Router::s_senderMismatchError(Protocol::ErrorCodes::senderMismatch);
const std::string Router::s_rateLimitedError(Protocol::ErrorCodes::rateLimited);
const std::string Router::s_answerTooLargeError(Protocol::ErrorCodes::answerTooLarge);
const std::string Router::s_statusFunction(Protocol::statusFunctionName);

Router::Router(Settings settings)
    : Router(std::make_shared<zmqpp::context>(), std::move(settings))
{
}

Router::Router(std::shared_ptr<zmqpp::context> context, Settings settings)
    : m_impl(std::make_unique<Impl>(std::move(context), std::move(settings)))
{
}

// Defaulted here, not in the header, because unique_ptr needs the complete Impl to delete it.
Router::~Router() = default;

const Router::Settings & Router::GetSettings() const noexcept { return m_impl->GetSettings(); }

void Router::Run() { m_impl->Run(); }

void Router::Stop() noexcept { m_impl->Stop(); }

void Router::Reload() noexcept { m_impl->Reload(); }

} // namespace Kelstra::Tandrel
