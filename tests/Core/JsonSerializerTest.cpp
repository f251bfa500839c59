/*
 * Sends trees and texts through the serializer and compares the results with Boost.JSON's own
 * parser and writer, so that reader and writer cannot hide each other's mistakes. Text goes in
 * either whole or one byte at a time and must give the same tree both ways. Write and Read wrap
 * the output and input objects around plain strings for the tests. The later tests cover strings
 * at block widths, output of large trees, and the offsets and reasons given for malformed text.
 */
#include "Core/JsonSerializer.h"
#include "Core/DataError.h"
#include "Core/DataInputString.h"
#include "Core/DataOutputString.h"

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace json = boost::json;
using Kelstra::Core::DataError;
using Kelstra::Core::DataInputPtr;
using Kelstra::Core::DataInputString;
using Kelstra::Core::DataOutputString;
using Kelstra::Core::DataStore;
using Kelstra::Core::IDataInput;
using Kelstra::Core::JsonSerializer;
using testing::HasSubstr;

namespace {

// The output object is given the address of the local string and fills it during Serialize, so the
// text is complete when the call returns.
std::string Write(const DataStore & value)
{
    std::string text;
    JsonSerializer::Serialize(value, DataOutputString::Create(&text));
    return text;
}

// The input is given the address of the caller's string, which therefore has to stay alive until
// Deserialize returns. A temporary argument does, since it lives to the end of the full
// expression.
DataStore Read(const std::string & text) { return JsonSerializer::Deserialize(DataInputString::Create(&text)); }

// An independent reader: Boost.JSON's own DOM, accepting the raw bytes our writer passes through.
json::value Dom(const std::string & text)
{
    json::parse_options options;
    options.allow_invalid_utf8 = true;
    return json::parse(text, {}, options);
}

// Hands the text over one byte at a time, so every string, key and number arrives in parts.
class TrickleInput final : public IDataInput
{
public:
    static DataInputPtr Create(const std::string & text) { return DataInputPtr(new TrickleInput(text)); }
    // Returns the next single byte, and an empty view once the text is used up, which tells the
    // reader that the input has ended. The views point into this object's own copy of the text.
    std::string_view Read() override
    {
        if (m_next == m_text.size())
            return {};
        return std::string_view(m_text).substr(m_next++, 1);
    }

private:
    explicit TrickleInput(const std::string & text)
        : m_text(text)
    {
    }
    std::string m_text;
    std::size_t m_next = 0;
};

} // namespace

TEST(JsonSerializer, WritesEveryKindAsJson)
{
    DataStore tree;
    tree.Insert("null", DataStore());
    tree.Insert("true", DataStore(true));
    tree.Insert("false", DataStore(false));
    // The lowest 64-bit integer is written as a subtraction because 9223372036854775808 does not
    // fit in a long long, so negating it as a literal would not work.
    tree.Insert("int", DataStore(-9223372036854775807LL - 1));
    tree.Insert("text", DataStore("a\"b\\c\n\t\x01"));
    tree.Insert("array", DataStore(DataStore::Type::Array));
    tree["array"].Push(DataStore(1));
    // The pushed null becomes an object through the returned reference, giving the {"k":"v"}
    // element.
    tree["array"].Push(DataStore()).Insert("k", DataStore("v"));
    tree.Insert("object", DataStore(DataStore::Type::Object));

    const std::string text = Write(tree);
    EXPECT_EQ(Dom(text), json::parse(R"({"null":null,"true":true,"false":false,"int":-9223372036854775808,
        "text":"a\"b\\c\n\t\u0001","array":[1,{"k":"v"}],"object":{}})"));
    // The newline in the "text" member is escaped, and no key or text here holds a space, so a raw
    // space or newline could only be formatting.
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << "compact text expected: " << text;
    EXPECT_EQ(Read(text), tree);
}

TEST(JsonSerializer, KeepsWhatTheSenderWrote)
{
    struct Case
    {
        const char * received;
        const char * written;
    };
    const Case cases[] = {
        {R"({"unknown":{"nested":[null,true]}})", R"({"unknown":{"nested":[null,true]}})"},
        {R"({"fraction":1.50,"exp":-2E+10,"zero":-0,"huge":1e99999})",
         R"({"fraction":1.50,"exp":-2E+10,"zero":-0,"huge":1e99999})"},
        {R"({"u64":18446744073709551615,"big":123456789012345678901234567890})",
         R"({"u64":18446744073709551615,"big":123456789012345678901234567890})"},
        {R"({"escaped":"\u0041\u00e9\ud83d\ude00\/"})", "{\"escaped\":\"A\xc3\xa9\xf0\x9f\x98\x80/\"}"},
        {" {\n\"spaced\" : [ 1 , 2 ] }\n", R"({"spaced":[1,2]})"},
        {R"({"k":1,"other":2,"k":3})", R"({"k":3,"other":2})"},
        {R"([1,"two"])", R"([1,"two"])"},
        {R"("top")", R"("top")"},
    };
    for (const Case & c : cases)
    {
        EXPECT_EQ(Write(Read(c.received)), c.written) << c.received;
        // The same text in single bytes splits every number, escape and surrogate pair across
        // reads, and the output must not change.
        EXPECT_EQ(Write(JsonSerializer::Deserialize(TrickleInput::Create(c.received))), c.written) << c.received;
    }
}

TEST(JsonSerializer, DuplicateKeysInALargeObjectLastWins)
{
    std::string text = "{";
    for (int i = 0; i < 100; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // After k0 to k99, two of the keys come again with values of another kind. The size must stay
    // 100, and k5 must stay at index 5, right before k6.
    text += "\"k5\":\"last\",\"k99\":true}";
    const DataStore tree = Read(text);
    EXPECT_EQ(tree.Size(), 100u);
    EXPECT_EQ(tree["k5"].ToString(), "last");
    EXPECT_TRUE(tree["k99"].ToBool());
    EXPECT_EQ(tree.Members()[5].key, "k5");
    EXPECT_EQ(tree.Members()[6].value.ToInt(), 6);
}

TEST(JsonSerializer, TextsSurviveByteForByte)
{
    // The samples mix NULs, control characters, short escapes, ill-formed UTF-8, one valid
    // three-byte character, and runs of 31 and 32 bytes. Where a NUL occurs, the length is spelled
    // out so that the text does not end early.
    std::vector<std::string> texts = {std::string("\0", 1),       std::string("a\0b", 3),      "\x7f\x1f\x1b[0m",
                                      "\"\\/\b\f\n\r\t",          "\xff\xfe\xc3(\xed\xa0\x80", "\xe2\x82\xac",
                                      std::string(10000, '\x01'), std::string(31, '\xff'),     std::string(32, '\xff')};
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    texts.push_back(all);
    for (const std::string & bytes : texts)
    {
        DataStore tree;
        // The same bytes serve as key and as value, so both writing paths and both reading paths
        // are covered.
        tree.Insert(bytes, DataStore(bytes));
        const std::string text = Write(tree);
        const json::value dom = Dom(text);
        // The checks below dereference begin(), so the test must stop here if the object is empty.
        ASSERT_EQ(dom.as_object().size(), 1u);
        EXPECT_EQ(std::string(dom.as_object().begin()->key()), bytes);
        EXPECT_EQ(std::string(dom.as_object().begin()->value().as_string()), bytes);
        EXPECT_EQ(Read(text), tree);
        EXPECT_EQ(JsonSerializer::Deserialize(TrickleInput::Create(text)), tree);
    }
}

// Texts with nothing to escape are copied without Boost.JSON's serializer; every byte value at every
// place of texts on either side of the widths that are tested at once must still come out as
// Boost.JSON writes it.
TEST(JsonSerializer, WritesTextsExactlyAsBoostJsonDoes)
{
    // The lengths add up to 313 places, and with 256 byte values at each place this makes 80128
    // texts. Most lengths sit at or beside a multiple of 8 or 16.
    for (const std::size_t length : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 49})
        for (std::size_t place = 0; place < length; ++place)
            for (int byte = 0; byte < 256; ++byte)
            {
                std::string text(length, 'a');
                text[place] = static_cast<char>(byte);
                DataStore tree;
                tree.Insert(text, DataStore(text));
                // The expected text is put together by hand around Boost.JSON's output for the
                // string alone, so just the string writing is compared.
                const std::string boostText = "{" + json::serialize(json::string(text)) + ":" +
                    json::serialize(json::string(text)) + "}";
                // The assertion ends the test at the first mismatch, since one faulty byte could
                // otherwise report thousands of failures.
                ASSERT_EQ(Write(tree), boostText) << "byte " << byte << " at " << place << " of " << length;
            }
}

TEST(JsonSerializer, LargeTreesPassThroughTheWriteBuffer)
{
    DataStore tree(DataStore::Type::Array);
    for (int i = 0; i < 5000; ++i)
        tree.Push(DataStore("element " + std::to_string(i)));
    // After many small elements comes a single string of 20000 bytes, so output is tested both as
    // many short pieces and as one long one.
    tree.Push(DataStore(std::string(20000, 'x')));
    const std::string text = Write(tree);
    EXPECT_EQ(Dom(text).as_array().size(), 5001u);
    EXPECT_EQ(Read(text), tree);
}

TEST(JsonSerializer, MalformedTextThrowsWithReasonAndOffset)
{
    struct Case
    {
        std::string text;
        const char * message;
    };
    // Offsets count from zero and name the byte that could not be accepted. In {"a":1}x the value
    // takes bytes 0 to 6, so the x is at offset 7, while text that stops too soon reports its
    // length, as with the 5 bytes of {"a":. For the run of opening brackets, offset 64 is the 65th
    // bracket. The run of braces already fails as syntax, since a key must follow the first brace.
    const std::vector<Case> cases = {
        {"", "offset 0: incomplete JSON"},
        {R"({"a":)", "offset 5: incomplete JSON"},
        {R"({"a":"unterminated)", "incomplete JSON"},
        {R"({"a":1}x)", "offset 7: unexpected text after the JSON value"},
        {R"({"a":1}{})", "offset 7"},
        {R"({"a":1,})", "offset 7: syntax error"},
        {R"({a:1})", "offset 1: syntax error"},
        {"{\"a\":1 // comment\n}", "syntax error"},
        {R"({"a":"\ud800"})", "offset"},
        {std::string(100000, '['), "offset 64: too deep"},
        {std::string(100000, '{'), "offset"},
    };
    for (const Case & c : cases)
    {
        try
        {
            Read(c.text);
            // The text is cut to 40 characters because two of the cases are 100000 characters
            // long.
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 40);
        }
        catch (const DataError & error)
        {
            EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.text.substr(0, 40);
            EXPECT_THAT(error.what(), HasSubstr("JSON text malformed at offset"));
        }
    }
}

TEST(JsonSerializer, NestingUpToTheLimitIsAccepted)
{
    const std::size_t depth = JsonSerializer::maxDepth;
    // Exactly maxDepth nested arrays must be read and written back unchanged, and one more pair of
    // brackets around them must be refused. The limit is taken from the serializer, so the test
    // follows it if it changes.
    const std::string text = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(Write(Read(text)), text);
    EXPECT_THROW(Read("[" + text + "]"), DataError);
}
