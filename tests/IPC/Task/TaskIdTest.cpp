/*
 * Checks how tasks get their ids: one counter for the whole process hands out "1", "2" and so on
 * as text, and both constructors that take a version draw from it. Copies, assignments and tasks
 * rebuilt from JSON text carry the id of their source instead. The first test expects exact
 * numbers, so it has to run before anything else in the process builds a fresh task.
 */
#include "IPC/Task/Task.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using Kelstra::Tandrel::ApiVersion;
using Kelstra::Tandrel::Task;
using Kelstra::Tandrel::TaskDetails::Type;

// Defined first: the first fresh task of the process.
TEST(TaskId, FreshTasksCountFromOneAndOnlyFreshTasksDraw)
{
    const ApiVersion version(1, 0, 0, 0, "files");
    const Task first(version);
    EXPECT_EQ(first.GetId(), "1");
    const Task second(Type::Hello, "editor", "router", version);
    EXPECT_EQ(second.GetId(), "2") << "the type constructor draws exactly one id";

    const Task copy(first); // NOLINT(performance-unnecessary-copy-initialization): the copy is tested
    const Task rebuilt(first.ToJsonString());
    // This task draws 3 when built, and the assignment then overwrites it with 1. The 3 is used up
    // and not handed out again.
    Task assigned(version);
    assigned = first;
    EXPECT_EQ(copy.GetId(), "1");
    EXPECT_EQ(rebuilt.GetId(), "1");
    EXPECT_EQ(assigned.GetId(), "1");
    EXPECT_EQ(Task(version).GetId(), "4") << "copies and rebuilds draw no id; the assigned task drew 3";

    try
    {
        Task failed(std::string("[1]"));
    }
    catch (const std::exception &)
    {
    }
    EXPECT_EQ(Task(version).GetId(), "5") << "a failed rebuild draws no id";
}

TEST(TaskId, ThreadsBuildingTasksAtOnceReceiveDistinctIds)
{
    constexpr int threads = 8;
    constexpr int perThread = 2000;
    // Sized before the threads start, so each worker appends to its own inner vector and no lock
    // is needed.
    std::vector<std::vector<std::string>> ids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&ids, t] {
            const ApiVersion version(1, 0, 0, 0, "files");
            for (int i = 0; i < perThread; ++i)
                ids[t].push_back(Task(Type::QueryResult, "s", "t", version).GetId());
        });
    for (auto & worker : workers)
        worker.join();

    std::set<std::string> distinct;
    for (const auto & list : ids)
        distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threads * perThread));
}
