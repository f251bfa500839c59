/*
 * Checks the two version lists a task can carry, one for peers and one for routers, which are
 * stored as a single text with semicolons between the versions. Setters join the text forms, and
 * getters split the text again and parse each piece. Writing and reading are not exact opposites:
 * an empty list, or a name holding a semicolon, reads back as something else, and the tables state
 * what. The last tests compare the splitting with Boost and cover absent and replaced lists.
 */
#include "IPC/Task/Task.h"

#include "JsonDom.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using Kelstra::Tandrel::ApiVersion;
using Kelstra::Tandrel::Task;
using TestSupport::Dom;
using Versions = std::vector<ApiVersion>;

namespace {

const ApiVersion v1(1, 0, 0, 0, "files");
const ApiVersion v2(2, 1, 0, 0, "files");
// What an empty piece parses to. It stands for each gap in a list, so the expected results below
// use it often.
const ApiVersion zero(0, 0, 0, 0, "");

} // namespace

TEST(TaskVersionLists, WrittenAsTextFormsJoinedBySemicolons)
{
    struct Case
    {
        Versions written;
        const char * text;
        Versions read;
    };
    const Case cases[] = {
        {{v1, v2}, "1.0.0.0_files;2.1.0.0_files", {v1, v2}},
        {{v2}, "2.1.0.0_files", {v2}},
        {{}, "", {zero}},
        {{v2, v1, v2, v2}, "2.1.0.0_files;1.0.0.0_files;2.1.0.0_files;2.1.0.0_files", {v2, v1, v2, v2}},
        {{ApiVersion(1, 0, 0, 0, "a;3.0"), v1},
         "1.0.0.0_a;3.0;1.0.0.0_files",
         {ApiVersion(1, 0, 0, 0, "a"), ApiVersion(3, 0, 0, 0, ""), v1}},
        {{ApiVersion(1, 0, 0, 0, "x;")}, "1.0.0.0_x;", {ApiVersion(1, 0, 0, 0, "x"), zero}},
    };
    for (const Case & c : cases)
    {
        Task peer(v1), router(v1);
        peer.SetPeerSupportedVersions(c.written);
        router.SetRouterSupportedVersions(c.written);

        EXPECT_EQ(Dom(peer.ToJsonString()).at("task_key_supported_versions").as_string(), c.text);
        EXPECT_EQ(Dom(router.ToJsonString()).at("task_key_router_versions").as_string(), c.text);
        EXPECT_EQ(peer.GetVersionsList(), c.read) << c.text;
        EXPECT_EQ(router.GetRouterVersions(), c.read) << c.text;
        EXPECT_EQ(Task(peer.ToJsonString()).GetVersionsList(), c.read) << c.text;
        // The two setters write separate keys, and neither may create the other's.
        EXPECT_FALSE(Dom(peer.ToJsonString()).contains("task_key_router_versions"));
        EXPECT_FALSE(Dom(router.ToJsonString()).contains("task_key_supported_versions"));
    }
}

TEST(TaskVersionLists, ReceivedTextsSplitAtEverySemicolon)
{
    struct Case
    {
        const char * text;
        Versions read;
    };
    // A separator at either end or next to another one leaves an empty piece, so ";" alone gives
    // two zero versions. Repeated versions are kept, in the order received.
    const Case cases[] = {
        {"1.0.0.0_files;;2.1.0.0_files", {v1, zero, v2}},
        {"1.0.0.0_files;", {v1, zero}},
        {";1.0.0.0_files", {zero, v1}},
        {";", {zero, zero}},
        {"1_a;1_a;1", {ApiVersion(1, 0, 0, 0, "a"), ApiVersion(1, 0, 0, 0, "a"), ApiVersion(1, 0, 0, 0, "")}},
    };
    for (const Case & c : cases)
    {
        const Task task(std::string(R"({"task_key_supported_versions":")") + c.text +
                        R"(","task_key_router_versions":")" + c.text + "\"}");
        EXPECT_EQ(task.GetVersionsList(), c.read) << c.text;
        EXPECT_EQ(task.GetRouterVersions(), c.read) << c.text;
    }
}

// The reader's pieces must be those of Boost's split with adjacent separators kept apart, also where
// a long piece is followed by shorter ones.
TEST(TaskVersionLists, PiecesAreThoseOfBoostSplit)
{
    // The fourth text is built with its length of 10, because a plain literal would end at the
    // first null character. Nulls must stay in the names and not cut a piece short.
    const std::string texts[] = {
        ";;;",
        "1.2.3.4_a-name-longer-than-any-small-string;5_b;;6",
        "7_x;1.2.3.4_another-name-longer-than-small-strings",
        std::string("1_a\0b;2_\0\0", 10),
        "1.2.3.4_files",
    };
    for (const std::string & text : texts)
    {
        std::vector<std::string> pieces;
        // token_compress_off keeps empty pieces, so ";;;" yields four of them.
        boost::algorithm::split(pieces, text, boost::algorithm::is_any_of(";"), boost::algorithm::token_compress_off);
        Versions expected;
        for (const std::string & piece : pieces)
            expected.push_back(ApiVersion::FromString(piece));

        // Serialized by the library so that the null characters are escaped into valid JSON.
        const boost::json::object document{{"task_key_supported_versions", text}};
        const Task received(boost::json::serialize(document));
        EXPECT_EQ(received.GetVersionsList(), expected) << text;
    }
}

TEST(TaskVersionLists, AnAbsentListReadsAsTheEmptyText)
{
    const Task task(v1);
    // A missing key is treated like "", hence one zero version and not an empty vector.
    EXPECT_EQ(task.GetVersionsList(), Versions{zero});
    EXPECT_EQ(task.GetRouterVersions(), Versions{zero});
}

TEST(TaskVersionLists, ListsReplaceEachOtherAndSurviveARoundTrip)
{
    Task task(v1);
    task.SetPeerSupportedVersions({v1});
    // The second call replaces the whole list; v1 from the first call must not appear twice.
    task.SetPeerSupportedVersions({v2, v1});
    task.SetRouterSupportedVersions({v1, v2});
    const Task rebuilt(task.ToJsonString());
    EXPECT_EQ(rebuilt.GetVersionsList(), (Versions{v2, v1}));
    EXPECT_EQ(rebuilt.GetRouterVersions(), (Versions{v1, v2}));
}
