// An application's error answer: its code, its reason, and the codes it refuses.
#include "Peer/ErrorAnswer.h"

#include "IPC/Task/Task.h"
#include "Peer/ErrorCodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Peer;

namespace {

// The same two texts are read three ways: through Code(), through Reason(), and joined by a colon
// and a space in what().
TEST(PeerErrorAnswer, CarriesItsCodeAndReason)
{
    const ErrorAnswer answer("out_of_stock", "only 3 left of nut");
    EXPECT_EQ(answer.Code(), "out_of_stock");
    EXPECT_EQ(answer.Reason(), "only 3 left of nut");
    EXPECT_STREQ(answer.what(), "out_of_stock: only 3 left of nut");
    // Thrown, it is copied.
    try
    {
        throw answer;
    }
    catch (const ErrorAnswer & copy)
    {
        EXPECT_EQ(copy.Code(), "out_of_stock");
        EXPECT_EQ(copy.Reason(), "only 3 left of nut");
        EXPECT_STREQ(copy.what(), answer.what());
    }
    // A copy constructor that threw while the exception was being thrown or caught by value would
    // end the process in std::terminate.
    static_assert(std::is_nothrow_copy_constructible_v<ErrorAnswer>);
    // A handler for std::runtime_error or std::exception catches an ErrorAnswer too.
    static_assert(std::is_base_of_v<std::runtime_error, ErrorAnswer>);
    // An empty reason is accepted, and the separator stays, so the text ends in a space.
    EXPECT_STREQ(ErrorAnswer("empty_reason", "").what(), "empty_reason: ");
}

TEST(PeerErrorAnswer, TakesLowerSnakeCaseCodesUpTo64Bytes)
{
    // 64 bytes is the last length accepted; the refusals below try 65.
    const std::string longest(64, 'a');
    // Digits may follow a letter or an underscore, as in a_1_b. The code task_not_found_here
    // begins with the library's task_not_found and is still taken: only a whole match is reserved.
    for (const std::string & code :
         {std::string("a"), std::string("out_of_stock"), std::string("x1"), std::string("e404"), std::string("a_1_b"),
          std::string("v2_beta3"), std::string("task_not_found_here"), longest})
        EXPECT_EQ(ErrorAnswer(code, "why").Code(), code);
}

TEST(PeerErrorAnswer, RefusesOtherCodesSayingWhy)
{
    // Both tails begin with the quote that closes the code, so a row's code and tail join into one
    // unbroken piece of the message.
    const std::string snake = "' is not lower snake case: a lowercase letter, then lowercase letters and digits with "
                              "single underscores between them, such as out_of_stock";
    const std::string own = "' is one of the library's own codes (Peer/ErrorCodes.h): an application's error answer "
                            "needs a code of its own";
    // Each message is a part to be found, not the whole text, so only some rows repeat the prefix.
    // A line feed in a code must come back as the four characters \x0a, while the two bytes of an
    // accented letter come back unchanged. The 65-byte code has two rows, one for the quoted bytes
    // and one for the reason.
    const struct
    {
        std::string code;
        std::string message;
    } refusals[] = {
        {"", "ErrorAnswer: error code '" + snake},
        {"Out_of_stock", "ErrorAnswer: error code 'Out_of_stock" + snake},
        {"OUT", "'OUT" + snake},
        {"out-of-stock", "'out-of-stock" + snake},
        {"out of stock", "'out of stock" + snake},
        {"_out", "'_out" + snake},
        {"out_", "'out_" + snake},
        {"out__of", "'out__of" + snake},
        {"1st", "'1st" + snake},
        {"caf\xc3\xa9", "'caf\xc3\xa9" + snake},
        {"bad\ncode", "'bad\\x0acode" + snake},
        {std::string(65, 'a'), "ErrorAnswer: error code '" + std::string(64, 'a')},
        {std::string(65, 'a'), "is longer than 64 bytes"},
        {"invalid_arguments", "ErrorAnswer: error code 'invalid_arguments" + own},
        {"service_stopping", "'service_stopping" + own},
        {"rate_limited", "'rate_limited" + own},
    };
    for (const auto & refusal : refusals)
        EXPECT_THAT([&] { ErrorAnswer(refusal.code, "why"); },
                    testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr(refusal.message)))
            << refusal.code;
    // Going through the list itself covers a code added to it later without a new row above.
    for (const std::string_view code : ErrorCodes::libraryCodes)
        EXPECT_THAT([&] { ErrorAnswer(std::string(code), "why"); },
                    testing::ThrowsMessage<std::invalid_argument>(testing::EndsWith(own)))
            << code;
}

TEST(PeerErrorCodes, TheLibraryCodesAreEveryCodeOfTheHeaderAndTheCoreLibrarysFive)
{
    EXPECT_TRUE(ErrorCodes::IsLibraryCode("task_not_found"));
    EXPECT_FALSE(ErrorCodes::IsLibraryCode("out_of_stock"));
    for (const std::string & code :
         {Task::s_taskNotFoundError, Task::s_incorrectVersionError, Task::s_incorrectRouterVersionError,
          Task::s_invokationFailedError, Task::s_socketSendingError})
        EXPECT_TRUE(ErrorCodes::IsLibraryCode(code)) << code;

    // A constant added to the header and forgotten in libraryCodes would let an application take it;
    // the core library's five are named there as Task's own.
    std::ifstream header(PROTOCOL_ERROR_CODES_HEADER);
    // Without the header's text there is nothing to compare, so the test stops here.
    ASSERT_TRUE(header) << PROTOCOL_ERROR_CODES_HEADER;
    std::stringstream text;
    text << header.rdbuf();
    const std::string source = text.str();
    // Group 1 is the code between the quotes. Only a declaration on one line with exactly this
    // spelling and spacing is matched, so new constants have to keep to it.
    const std::regex constant(R"re(inline constexpr std::string_view \w+ = "([^"]*)";)re");
    std::size_t count = 0;
    for (auto match = std::sregex_iterator(source.begin(), source.end(), constant); match != std::sregex_iterator();
         ++match, ++count)
        EXPECT_TRUE(ErrorCodes::IsLibraryCode((*match)[1].str())) << (*match)[1].str() << " is not in libraryCodes";
    // These declarations hold no literal to look up, so they are only counted; their values were
    // checked through Task above.
    const std::regex core(R"re(inline const std::string & \w+ = Task::s_\w+Error;)re");
    count += static_cast<std::size_t>(
        std::distance(std::sregex_iterator(source.begin(), source.end(), core), std::sregex_iterator()));
    // The loop finds a constant absent from the list; equal counts also find the reverse, a list
    // entry that no matched declaration stands for.
    EXPECT_EQ(count, ErrorCodes::libraryCodes.size());
    EXPECT_TRUE(ErrorCodes::IsLibraryCode(ErrorCodes::serviceStopping));
    EXPECT_EQ(ErrorCodes::serviceStopping, "service_stopping");
}

} // namespace
