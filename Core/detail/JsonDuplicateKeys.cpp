/*
 * Collapses repeated keys in place in two passes: the first moves each later value into the key's
 * first entry and marks the later entry, the second closes the gaps. Keys a, b, a with values 1,
 * 2, 3 become a=3, b=2.
 */
#include "Core/detail/JsonDuplicateKeys.h"

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Kelstra::Core {

namespace {

bool HasDuplicateKeys(const DataStore::Object & members)
{
    for (std::size_t i = 1; i < members.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (members[j].key == members[i].key)
                return true;
    return false;
}

} // namespace

void RemoveDuplicateKeys(DataStore::Object & members)
{
    constexpr std::size_t smallObject = 16;
    // A small object without repeats leaves here before anything is allocated.
    if (members.size() < 2 || (members.size() <= smallObject && !HasDuplicateKeys(members)))
        return;
    std::vector<bool> duplicate(members.size(), false);
    bool any = false;
    auto merge = [&](std::size_t first, std::size_t later) {
        members[first].value = std::move(members[later].value);
        duplicate[later] = true;
        any = true;
    };
    if (members.size() <= smallObject)
    {
        for (std::size_t i = 1; i < members.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (!duplicate[j] && members[j].key == members[i].key)
                {
                    merge(j, i);
                    break;
                }
    }
    else
    {
        // The views point into the members, where short keys are held, so no member may move while
        // the map lives; merge moves values only.
        std::unordered_map<std::string_view, std::size_t> first;
        first.reserve(members.size());
        for (std::size_t i = 0; i < members.size(); ++i)
        {
            auto [it, inserted] = first.emplace(members[i].key, i);
            if (!inserted)
                merge(it->second, i);
        }
    }
    if (!any)
        return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (!duplicate[i])
        {
            // Members ahead of the first gap stay put, since moving one onto itself could lose its
            // value.
            if (kept != i)
                members[kept] = std::move(members[i]);
            ++kept;
        }
    members.resize(kept);
}

} // namespace Kelstra::Core
