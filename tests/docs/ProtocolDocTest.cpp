// docs/PROTOCOL.md is what peers in other languages are written from: its tables of kinds, keys and
// error codes must say what the code does. Each table is found by its header row and read cell by cell.
#include "Core/DataStore.h"
#include "IPC/Task/Task.h"
#include "IPC/Task/TaskDetails.h"
#include "Protocol/ErrorCodes.h"
#include "Protocol/detail/TaskFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Kelstra::Tandrel::Protocol {
namespace {

using Row = std::vector<std::string>;

// Cuts spaces only, then one pair of backquotes, so that a key the document sets as code compares
// equal to the plain key of the code. A blank cell becomes an empty string.
std::string Trimmed(const std::string & text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(' ');
    std::string cell = text.substr(first, last - first + 1);
    // The size check keeps a cell of one lone backquote whole, as that character would otherwise
    // count as both ends of a pair.
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`')
        cell = cell.substr(1, cell.size() - 2);
    return cell;
}

// The line must begin with '|', which substr(1) drops; kept, it would put a blank cell in front.
// The closing '|' adds no cell, because getline finds nothing after it: "| Number | Kind |" gives
// Number and Kind.
Row Cells(const std::string & line)
{
    Row cells;
    std::string cell;
    std::istringstream stream(line.substr(1));
    while (std::getline(stream, cell, '|'))
        cells.push_back(Trimmed(cell));
    return cells;
}

// The body rows of the table whose header row starts with header's cells.
std::vector<Row> Table(const Row & header)
{
    std::ifstream file(TANDREL_PROTOCOL_DOC);
    EXPECT_TRUE(file) << "cannot read " << TANDREL_PROTOCOL_DOC;
    std::vector<Row> rows;
    std::string line;
    bool inTable = false;
    while (std::getline(file, line))
    {
        if (line.empty() || line[0] != '|')
        {
            if (inTable)
                break;
            continue;
        }
        const Row cells = Cells(line);
        // The header has to match only the row's first cells, so a table may have further columns.
        // Two tables start with Key and JSON type; the third cell, Required or Inside, tells them
        // apart. Of the rows below, the separator is left out because its first cell holds only
        // dashes.
        if (!inTable)
            inTable = cells.size() >= header.size() && std::equal(header.begin(), header.end(), cells.begin());
        else if (cells.front().find_first_not_of('-') != std::string::npos)
            rows.push_back(cells);
    }
    // The flag stays set after the break, so false here means that the header was not found. The
    // caller then gets no rows and stops at its own ASSERT on their number.
    EXPECT_TRUE(inTable) << "no table with the header row starting | " << header.front() << " | in "
                         << TANDREL_PROTOCOL_DOC;
    return rows;
}

TEST(ProtocolDocTest, KindsAreTheCodesKinds)
{
    const std::vector<Row> rows = Table({"Number", "Kind"});
    ASSERT_EQ(rows.size(), std::size_t{lastKind - firstKind + 1})
        << "the document lists another number of kinds than the protocol knows";
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        const int number = std::stoi(rows[i][0]);
        // The rows must stand in the order of the numbers without a gap: row 1 holds firstKind,
        // row 2 firstKind + 1.
        EXPECT_EQ(number, firstKind + static_cast<int>(i)) << "row " << i + 1;
        EXPECT_TRUE(IsKnownKind(number)) << "kind " << number;
        EXPECT_EQ(rows[i][1], TaskDetails::TypeName(static_cast<TaskDetails::Type>(number))) << "kind " << number;
    }
    EXPECT_STREQ(TaskDetails::TypeName(static_cast<TaskDetails::Type>(lastKind + 1)), "Unknown")
        << "a kind beyond the document's table";
}

// The "Kinds that carry it" column says where a field that not every kind requires is required: "KIND
// (required there)".
TEST(ProtocolDocTest, TopLevelKeysAreTheFieldTable)
{
    const std::vector<Row> rows = Table({"Key", "JSON type", "Required"});
    // This has to stop the test, as the loop below indexes the rows by field number.
    ASSERT_EQ(rows.size(), std::size_t{fieldCount}) << "the document lists another number of keys than taskFields";
    for (std::size_t number = 0; number < fieldCount; ++number)
    {
        const Row & row = rows[number];
        const auto field = static_cast<Field>(number);
        EXPECT_EQ(row[0], KeyOf(field)) << "row " << number + 1;
        EXPECT_EQ(row[1], Core::DataStore::TypeName(KindOf(field))) << row[0];
        const KindSet requiredIn = taskFields[field].requiredIn;
        // A field that only some kinds require reads "no" here; the fourth column then has to name
        // those kinds.
        EXPECT_EQ(row[2], requiredIn == allKinds ? "yes" : "no") << row[0];
        for (int number = firstKind; number <= lastKind; ++number)
        {
            const auto kind = static_cast<TaskDetails::Type>(number);
            if (requiredIn != allKinds && (requiredIn & KindBit(kind)) != 0)
            {
                EXPECT_NE(row[3].find(std::string(TaskDetails::TypeName(kind)) + " (required there)"),
                          std::string::npos)
                    << row[0];
            }
        }
    }
}

TEST(ProtocolDocTest, NestedKeysAreTheCallsAndTheMemberList)
{
    const std::vector<Row> rows = Table({"Key", "JSON type", "Inside"});
    // The order counts: the keys of callFields as they are listed there, then memberEntry as the
    // last row.
    std::vector<std::pair<std::string, Kind>> expected;
    for (const FieldSpec & key : callFields)
        expected.emplace_back(key.key(), key.kind);
    expected.emplace_back(memberEntry.key(), memberEntry.kind);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        EXPECT_EQ(rows[i][0], expected[i].first) << "row " << i + 1;
        EXPECT_EQ(rows[i][1], Core::DataStore::TypeName(expected[i].second)) << rows[i][0];
    }
}

TEST(ProtocolDocTest, ErrorCodesAreTheLibrarysCodes)
{
    const std::vector<Row> rows = Table({"Code", "Sent by"});
    ASSERT_EQ(rows.size(), Protocol::ErrorCodes::libraryCodes.size())
        << "the document lists another number of error codes than Protocol/ErrorCodes.h";
    // Codes are compared by position, so a code added to libraryCodes needs its row at the same
    // place in the document.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i][0], Protocol::ErrorCodes::libraryCodes[i]) << "row " << i + 1;
}

} // namespace
} // namespace Kelstra::Tandrel::Protocol
