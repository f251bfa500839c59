#include "Router/detail/MemberListText.h"

#include <stdexcept>
#include <vector>

namespace Kelstra::Tandrel::Routing {

namespace {

const std::string s_emptyList = "[]";

// Where the value of the list of members starts in a task's text whose list is empty. The key with
// its quotes and colon stands nowhere else: a quote inside a string is written escaped.
std::size_t EmptyListAt(const std::string & text)
{
    const std::string key = '"' + Task::s_keyRequestMembers + "\":";
    const std::size_t at = text.find(key + s_emptyList);
    if (at == std::string::npos)
        throw std::logic_error("a task's text with an empty list of members does not hold " + key + s_emptyList);
    return at + key.size();
}

} // namespace

std::string MemberListText::Text(Task answer, const MemberRegistry & members)
{
    answer.SetMembersList({});
    std::string text = answer.ToJsonString();
    const std::size_t at = EmptyListAt(text);
    if (m_changes != members.Changes())
    {
        // The list's text is what the answer's text gains with the list set.
        answer.SetMembersList(members.Names());
        const std::string full = answer.ToJsonString();
        m_list = full.substr(at, full.size() - text.size() + s_emptyList.size());
        m_changes = members.Changes();
    }
    return text.replace(at, s_emptyList.size(), m_list);
}

} // namespace Kelstra::Tandrel::Routing
