/*
 * Makes the sample calls for the round trips. OfSize starts from Typical and replaces its lists,
 * so sender, target, version and function stay the same at every size.
 */
#include "CallData.h"

namespace Kelstra::Tandrel::Bench {

CallData CallData::Typical()
{
    return CallData{
        TaskDetails::Hello,
        "editor",
        "worker",
        ApiVersion(1, 2, 3, 4, "files"),
        "Open",
        {"string", "int", "bool", "double"},
        {"report.txt", "42", "true", "0.25"},
        {ApiVersion(1, 0, 0, 0, "files"), ApiVersion(1, 2, 3, 4, "files")},
        {ApiVersion(1, 2, 3, 4, "files"), ApiVersion(2, 0, 0, 0, "files")},
        {},
    };
}

CallData CallData::OfSize(std::size_t size)
{
    CallData data = Typical();
    // The member list needs no clearing because Typical leaves it empty; size 0 therefore gives a
    // call with all lists empty.
    data.paramTypes.clear();
    data.paramValues.clear();
    data.peerVersions.clear();
    data.routerVersions.clear();
    for (std::size_t i = 0; i < size; ++i)
    {
        const int n = static_cast<int>(i);
        data.paramTypes.emplace_back(i % 2 == 0 ? "string" : "int");
        data.paramValues.push_back("value " + std::to_string(i));
        // Splitting n by 100 keeps the versions distinct: i = 205 gives 1, 2, 5, 0 here and 2, 2,
        // 5, 0 below.
        data.peerVersions.emplace_back(1, n / 100, n % 100, 0, "files");
        data.routerVersions.emplace_back(2, n / 100, n % 100, 0, "files");
        data.members.push_back("member-" + std::to_string(i));
    }
    return data;
}

} // namespace Kelstra::Tandrel::Bench
