#include "Router/detail/MemberListText.h"

namespace Kelstra::Tandrel::Routing {

std::string MemberListText::Text(Protocol::TaskText answer, const MemberRegistry & members)
{
    if (m_changes != members.Changes())
    {
        m_list = Protocol::TaskText::MemberList(members.Names());
        m_changes = members.Changes();
    }
    answer.memberList = &m_list;
    return answer.Write();
}

} // namespace Kelstra::Tandrel::Routing
