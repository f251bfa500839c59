// What a service remembers of the calls it took: by caller and id, for the keep time, within its
// bounds, and never a call that still runs.
#include "Peer/detail/AnswerCache.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kelstra::Tandrel::Peer;
using namespace std::chrono_literals;
using Seen = AnswerCache::Seen;

namespace {

const AnswerCache::Clock::time_point start{};

TEST(AnswerCache, KnowsACallByCallerAndIdUntilItsAnswerIsOlderThanTheKeepTime)
{
    AnswerCache cache({100, 1 << 20, 10s});
    const AnswerCache::Lookup first = cache.Take("alice", "t-1", start);
    ASSERT_EQ(first.seen, Seen::New);
    EXPECT_EQ(cache.Take("alice", "t-1", start).seen, Seen::Running);
    // Names may hold any byte: the caller's end is not a separator that another pair could fake.
    EXPECT_EQ(cache.Take(std::string("alice\0t", 7), "-1", start).seen, Seen::New);
    EXPECT_EQ(cache.Take("bob", "t-1", start).seen, Seen::New);
    cache.Answered(first.call, "answer", start + 1s);
    const AnswerCache::Lookup again = cache.Take("alice", "t-1", start + 10s);
    ASSERT_EQ(again.seen, Seen::Answered);
    EXPECT_EQ(again.call->second.answer, "answer");
    EXPECT_EQ(cache.Take("alice", "t-1", start + 11s).seen, Seen::New) << "kept past its time";
    EXPECT_EQ(cache.Evictions(), 0U) << "an answer forgotten in its time is no eviction";
}

TEST(AnswerCache, ForgetsTheOldestAnswersBeyondItsBoundsAndCountsThem)
{
    const struct
    {
        const char * bound;
        AnswerCache::Limits limits;
        std::string answer;
    } cases[] = {
        {"entries", {3, 1 << 20, 1h}, "a"},
        // Each entry costs its key (the caller's length, caller and id), its answer and 128 bytes of
        // bookkeeping: three of these fit.
        {"bytes", {1000, 3 * (4 + 5 + 3 + 100 + 128), 1h}, std::string(100, 'x')},
    };
    for (const auto & bounded : cases)
    {
        SCOPED_TRACE(bounded.bound);
        AnswerCache cache(bounded.limits);
        for (int i = 0; i < 5; ++i)
        {
            const AnswerCache::Lookup taken = cache.Take("alice", "t-" + std::to_string(i), start);
            cache.Answered(taken.call, bounded.answer, start + std::chrono::seconds(i));
        }
        EXPECT_EQ(cache.Take("alice", "t-0", start).seen, Seen::New);
        EXPECT_EQ(cache.Evictions(), 2U);
        EXPECT_EQ(cache.Take("alice", "t-4", start).seen, Seen::Answered);
    }
}

TEST(AnswerCache, NeverForgetsACallThatStillRunsNorAnAnswerBeingSent)
{
    AnswerCache cache({2, 1 << 20, 1s});
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(cache.Take("alice", "t-" + std::to_string(i), start).seen, Seen::New);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(cache.Take("alice", "t-" + std::to_string(i), start + 1h).seen, Seen::Running);
    EXPECT_EQ(cache.Evictions(), 0U);

    // An answer being sent when its send takes in calls beyond the bounds stays where it is.
    AnswerCache::Entry & sending = cache.Answered(cache.Take("alice", "t-0", start).call, "answer", start);
    sending.sending = true;
    for (int i = 1; i < 5; ++i)
        cache.Answered(cache.Take("alice", "t-" + std::to_string(i), start).call, "later", start);
    EXPECT_EQ(&cache.Take("alice", "t-0", start).call->second, &sending);
    EXPECT_EQ(sending.answer, "answer");
    sending.sending = false;
    cache.Take("bob", "t-0", start);
    EXPECT_EQ(cache.Take("alice", "t-0", start).seen, Seen::New) << "kept past the send beyond the bounds";
}

} // namespace
