// What a service remembers of the calls it took: by caller and id, for the keep time, within its
// bounds, and never a call that still runs.
#include "Peer/detail/AnswerCache.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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
    EXPECT_EQ(again.call->answer, "answer");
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
        // Each entry costs the buffers of its texts (here the answer's; the key fits in the string
        // itself) and 128 bytes of bookkeeping: three of these fit, four do not.
        {"bytes", {1000, 3 * (4 + 5 + 3 + 100 + 128), 1h}, std::string(100, 'x')},
    };
    for (const auto & bounded : cases)
    {
        SCOPED_TRACE(bounded.bound);
        AnswerCache cache(bounded.limits);
        for (int i = 0; i < 5; ++i)
        {
            const AnswerCache::Lookup taken = cache.Take("alice", "t-" + std::to_string(i), start);
            cache.Answered(taken.call, std::string(bounded.answer), start + std::chrono::seconds(i));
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
    EXPECT_EQ(cache.Take("alice", "t-0", start).call, &sending);
    EXPECT_EQ(sending.answer, "answer");
    sending.sending = false;
    cache.Take("bob", "t-0", start);
    EXPECT_EQ(cache.Take("alice", "t-0", start).seen, Seen::New) << "kept past the send beyond the bounds";
}

// The table's chains: every call stays findable whatever its hash shares with the others', while the
// table grows under calls that run beyond the entries' bound, and while answers are forgotten from the
// middle of chains that wrap around its end; a slot used again starts as a new call.
TEST(AnswerCache, FindsEveryCallItHoldsWhateverTheirHashesShare)
{
    const struct
    {
        const char * hashes;
        AnswerCache::Hash hash;
    } cases[] = {
        {"seeded", nullptr},
        // Every chain starts at the last bucket and wraps around to the first.
        {"all in the last bucket", [](std::string_view) { return ~std::uint64_t{0}; }},
        {"two chains that run into each other",
         [](std::string_view key) { return key.back() % 2 == 0 ? ~std::uint64_t{0} : std::uint64_t{14} << 32; }},
    };
    const auto id = [](int number) { return "t-" + std::to_string(number); };
    // Answered in this order, a second apart: the first five are forgotten together.
    const std::vector<int> answerOrder = {3, 7, 0, 9, 1, 5, 2, 8, 4, 6};
    for (const auto & hashed : cases)
    {
        SCOPED_TRACE(hashed.hashes);
        {
            // 16 buckets for 2 entries: more running calls than that make the table grow, twice.
            AnswerCache cache({2, 1 << 20, 10s}, hashed.hash);
            std::vector<AnswerCache::Handle> running;
            for (int i = 0; i < 40; ++i)
                running.push_back(cache.Take("alice", id(i), start).call);
            for (int i = 0; i < 40; ++i)
            {
                const AnswerCache::Lookup resent = cache.Take("alice", id(i), start);
                EXPECT_EQ(resent.seen, Seen::Running) << i;
                EXPECT_EQ(resent.call, running[static_cast<std::size_t>(i)]) << i << ": a running call moved";
            }
        }
        AnswerCache cache({20, 1 << 20, 10s}, hashed.hash);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(cache.Take("alice", id(i), start).seen, Seen::New) << i;
        for (std::size_t at = 0; at < answerOrder.size(); ++at)
        {
            const std::string answered = id(answerOrder[at]);
            cache.Answered(cache.Take("alice", answered, start).call, "answer " + answered,
                           start + std::chrono::seconds(at));
        }
        // Past the keep time of the first five answers, not of the others, which are looked up first:
        // the new calls that take the forgotten ones' places would fill the gaps they left.
        const AnswerCache::Clock::time_point later = start + 14s + 500ms;
        for (std::size_t at = answerOrder.size(); at-- > 0;)
        {
            const std::string again = id(answerOrder[at]);
            const AnswerCache::Lookup taken = cache.Take("alice", again, later);
            EXPECT_EQ(taken.seen, at < 5 ? Seen::New : Seen::Answered) << again;
            EXPECT_EQ(taken.call->answer, at < 5 ? "" : "answer " + again) << again;
        }
        EXPECT_EQ(cache.Size(), 10U);
        EXPECT_EQ(cache.Evictions(), 0U) << "answers forgotten in their time are no evictions";
    }
}

// The bytes held stay within the bound once it is passed: an answer larger than the whole bound is
// kept for its send, then forgotten (and counted), and the buffer it leaves in its free slot goes too.
TEST(AnswerCache, HoldsNoMoreBytesThanItsBoundAfterAnAnswerLargerThanIt)
{
    AnswerCache cache({100, 1000, 1h});
    const AnswerCache::Lookup small = cache.Take("alice", "t-0", start);
    cache.Answered(small.call, "small", start);
    const std::string large(3000, 'x');
    AnswerCache::Entry & kept = cache.Answered(cache.Take("alice", "t-1", start).call, std::string(large), start);
    EXPECT_EQ(kept.answer, large) << "cut before its send";
    EXPECT_GT(cache.Bytes(), 1000U);
    EXPECT_EQ(cache.Take("bob", "t-2", start).seen, Seen::New);
    EXPECT_LE(cache.Bytes(), 1000U);
    EXPECT_EQ(cache.Evictions(), 2U) << "both answers went before their time";
    EXPECT_EQ(cache.Take("alice", "t-1", start).seen, Seen::New);
    EXPECT_EQ(cache.Take("bob", "t-2", start).seen, Seen::Running);
}

} // namespace
