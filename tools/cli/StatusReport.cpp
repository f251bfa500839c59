/*
 * Turns the JSON text of a router's status into a readable report. Parse checks just that the text
 * is a JSON object; Print reads the fields as it writes, so an error about a field can come after
 * part of the report is already in the stream. The member table takes two passes, one to escape
 * the texts and measure the columns and one to write the rows, and the second also gathers the
 * sums per group.
 */
#include "cli/StatusReport.h"

#include "Core/DataError.h"
#include "Core/DataInputString.h"
#include "Core/JsonSerializer.h"
#include "Peer/LogText.h"
#include "Protocol/MemberName.h"

#include <algorithm>
#include <iomanip>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelstra::Tandrel::Tools {

namespace {

using Core::DataStore;
using Peer::LogText;

// "task_not_found 3, sender_mismatch 1", or "none".
std::string Kinds(const DataStore & counts)
{
    // An empty text marks the first entry, which gets no comma before it, and at the end tells
    // that there were no counts.
    std::string text;
    for (const DataStore::Member & member : counts.Members())
        text += (text.empty() ? "" : ", ") + LogText(member.key.View()) + " " + std::to_string(member.value.ToInt());
    return text.empty() ? "none" : text;
}

std::string Seconds(long long milliseconds)
{
    const std::string whole = std::to_string(milliseconds / 1000);
    const std::string tenths = std::to_string(milliseconds % 1000 / 100);
    return whole + "." + tenths + " s";
}

} // namespace

DataStore StatusReport::Parse(const std::string & text)
{
    DataStore status = Core::JsonSerializer::Deserialize(Core::DataInputString::Create(&text));
    // Valid JSON may also be an array or a bare number; refusing it here lets Print look fields up
    // by name.
    if (status.GetType() != DataStore::Type::Object)
        throw Core::DataError(std::string("the status is a JSON ") + DataStore::TypeName(status.GetType()) +
                              ", expected an object");
    return status;
}

void StatusReport::Print(const DataStore & status, std::ostream & out)
{
    const DataStore & counters = status["counters"];
    out << "up " << Seconds(status["uptime_ms"].ToInt()) << ", " << status["members"].ToInt() << " members\n";
    // The order here is the order of the printed lines; each pair is the key in counters and the
    // label shown for it.
    const std::pair<const char *, const char *> rows[] = {
        {"received", "tasks received"},
        {"bytes_in", "bytes received"},
        {"forwarded", "tasks forwarded"},
        {"answered", "answers of its own"},
        {"bytes_out", "bytes sent"},
        {"dropped_sends", "sends dropped"},
        {"queued_bytes", "bytes queued"},
        {"peak_queued_bytes", "bytes queued at most"},
        {"keys_refused", "keys refused at the handshake"},
        {"handshakes_failed", "handshakes failed"},
    };
    for (const auto & [key, label] : rows)
        out << std::setw(14) << counters[key].ToInt() << "  " << label << '\n';
    out << "errors: " << Kinds(counters["errors"]) << '\n';
    out << "bad input: " << Kinds(counters["bad_input"]) << '\n';

    const DataStore::Array & members = status["member_list"].Elements();
    // Names and versions are the members' own texts: escaped, so that none can break the table.
    std::vector<std::pair<std::string, std::string>> texts;
    // The starting widths are the lengths of the headings NAME and VERSIONS, so a column is never
    // narrower than its heading.
    std::size_t nameWidth = 4;
    std::size_t versionsWidth = 8;
    for (const DataStore & member : members)
    {
        // One entry per member in the same order, so that texts[i] belongs to members[i] in the
        // second pass. Widths are measured on the escaped text, which is what gets printed.
        texts.emplace_back(LogText(member["name"].StringView()), LogText(member["versions"].StringView()));
        nameWidth = std::max(nameWidth, texts.back().first.size());
        versionsWidth = std::max(versionsWidth, texts.back().second.size());
    }
    // The headings and the members go through the same function, which keeps them aligned.
    // std::setw lasts for one output but std::left stays in force, so std::right is set again
    // before the numbers. The fixed widths 10, 7, 12 and 10 are the lengths of their headings.
    const auto row = [&](const std::string & name, const std::string & versions, const std::string & heard,
                         const std::string & dropped, const std::string & queued, const std::string & held) {
        out << std::left << std::setw(static_cast<int>(nameWidth)) << name << "  "
            << std::setw(static_cast<int>(versionsWidth)) << versions << std::right << "  " << std::setw(10) << heard
            << "  " << std::setw(7) << dropped << "  " << std::setw(12) << queued << "  " << std::setw(10) << held
            << '\n';
    };
    row("NAME", "VERSIONS", "HEARD (ms)", "DROPPED", "QUEUED BYTES", "HELD CALLS");
    // The instances of a group (GROUP#INSTANCE) come together, in the order of names; each group is
    // summed up after the table.
    std::vector<std::pair<std::string, std::pair<int, long long>>> groups;
    for (std::size_t i = 0; i < members.size(); ++i)
    {
        const long long held = members[i]["held_calls"].ToInt();
        row(texts[i].first, texts[i].second, std::to_string(members[i]["last_heard_ms"].ToInt()),
            std::to_string(members[i]["dropped_sends"].ToInt()), std::to_string(members[i]["queued_bytes"].ToInt()),
            std::to_string(held));
        const std::string & name = texts[i].first;
        if (const std::optional<std::string_view> group = Protocol::MemberName::GroupOf(name))
        {
            // Comparing with the last group alone is enough because instances of a group are
            // adjacent; if the order changed, a group could be summed up in several lines. Two
            // adjacent instances of one group holding 3 and 4 calls give 2 instances, 7 calls
            // held.
            if (groups.empty() || groups.back().first != *group)
                groups.emplace_back(*group, std::pair<int, long long>{0, 0});
            ++groups.back().second.first;
            groups.back().second.second += held;
        }
    }
    for (const auto & [group, sums] : groups)
        out << "group " << group << ": " << sums.first << (sums.first == 1 ? " instance, " : " instances, ")
            << sums.second << " calls held\n";
    // The members field is the full count and member_list may be shorter: with 100 members and 40
    // listed, the note says 40 of 100. The cast keeps the comparison signed.
    if (const long long all = status["members"].ToInt(); static_cast<long long>(members.size()) < all)
        out << members.size() << " of " << all
            << " members listed, the first by name: the router's answer is at most its --max-task-size\n";
}

} // namespace Kelstra::Tandrel::Tools
