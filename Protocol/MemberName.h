#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Kelstra::Tandrel::Protocol {

// The rule for the names members register: a plain name, or the name of an instance of a group,
// GROUP#INSTANCE, one '#' between two texts that are not empty. The router balances the calls for
// GROUP among its instances, and a plain name and a group of that name exclude each other. Stateless:
// safe from any thread.
struct MemberName
{
    static constexpr char groupMark = '#';

    // Whether name holds no '#': a plain name, or a part of an instance's name.
    static bool IsPlain(std::string_view name) noexcept { return name.find(groupMark) == std::string_view::npos; }

    // The group of an instance's name (the text before its '#'); nothing for a plain name.
    static std::optional<std::string_view> GroupOf(std::string_view name) noexcept
    {
        const std::size_t mark = name.find(groupMark);
        if (mark == std::string_view::npos)
            return std::nullopt;
        return name.substr(0, mark);
    }

    // Whether name may be a member's: not empty, and plain or one '#' between two texts that are not
    // empty.
    static bool IsWellFormed(std::string_view name) noexcept
    {
        const std::size_t mark = name.find(groupMark);
        if (mark == std::string_view::npos)
            return !name.empty();
        return mark != 0 && mark + 1 != name.size() && name.find(groupMark, mark + 1) == std::string_view::npos;
    }

    // The name of instance of group, both plain names.
    static std::string OfInstance(std::string_view group, std::string_view instance)
    {
        std::string name(group);
        name += groupMark;
        name += instance;
        return name;
    }

    // Whether sender may answer a call addressed to target: target itself, or an instance of the group
    // target.
    static bool AnswersFor(std::string_view sender, std::string_view target) noexcept
    {
        return sender == target || (IsPlain(target) && GroupOf(sender) == target && sender.size() > target.size() + 1);
    }
};

} // namespace Kelstra::Tandrel::Protocol
