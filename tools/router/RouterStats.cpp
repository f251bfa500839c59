/*
 * Adds up events in plain counters and in two maps keyed by text, and renders them on demand as
 * one log line or as a JSON object. The recording methods only add or raise a maximum and nothing
 * is ever reset, so both renderings show totals since the start time given to the constructor. The
 * number of members, the bytes queued now and the current time are not kept here: the caller
 * passes them in at each rendering.
 */
#include "router/RouterStats.h"

#include "Core/DataOutputString.h"
#include "Core/DataStore.h"
#include "Core/JsonSerializer.h"
#include "common/VersionList.h"

#include <algorithm>
#include <numeric>
#include <sstream>
#include <utility>

namespace Kelstra::Tandrel::Tools {

namespace {

using Core::DataStore;

// Truncates toward zero, so 1.9 ms gives 1.
long long Milliseconds(RouterStats::Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// An empty map gives an empty object, so the key it is inserted under is present even before the
// first error.
DataStore Counts(const std::map<std::string, std::uint64_t, std::less<>> & counts)
{
    DataStore object(DataStore::Type::Object);
    for (const auto & [key, count] : counts)
        object.Insert(key, DataStore(static_cast<long long>(count)));
    return object;
}

// Errors counted as a: 2 and b: 1 give " {a 2, b 1}", in the map's key order; an empty map gives "
// {}".
void Append(std::ostringstream & line, const std::map<std::string, std::uint64_t, std::less<>> & counts)
{
    line << " {";
    const char * separator = "";
    for (const auto & [key, count] : counts)
    {
        line << separator << key << ' ' << count;
        separator = ", ";
    }
    line << '}';
}

} // namespace

RouterStats::RouterStats(Clock::time_point started)
    : m_started(started)
{
}

void RouterStats::Received(std::size_t bytes) noexcept
{
    ++m_received;
    m_bytesIn += bytes;
}

void RouterStats::Sent(std::size_t bytes) noexcept { m_bytesOut += bytes; }

// An answer with an error counts in both m_answered and m_errors, so the successful ones are the
// difference.
void RouterStats::Answered(std::string_view error)
{
    ++m_answered;
    if (error.empty())
        return;
    // The map's transparent comparison looks up the view directly; a string is built only the
    // first time an error text is seen.
    const auto found = m_errors.find(error);
    if (found != m_errors.end())
        ++found->second;
    else
        m_errors.emplace(std::string(error), 1);
}

// Counting by kind rather than by full reason bounds the map's keys to the kinds in the table and
// "other", however much the reasons vary.
void RouterStats::BadInput(std::string_view reason) { ++m_badInput[BadInputKind(reason)]; }

// Takes the total queued at the moment, not an increase: 300 after 500 leaves the peak at 500.
void RouterStats::Queued(std::size_t bytes) noexcept { m_peakQueuedBytes = std::max(m_peakQueuedBytes, bytes); }

// The words may stand anywhere in the reason, so "3 frames, expected one" gives "frames". Order
// matters: a reason with both " holds " and "sender of " is a wrong_kind, as that entry comes
// earlier.
std::string RouterStats::BadInputKind(std::string_view reason)
{
    // The reasons the router and TaskCheck give, each known by words it always holds; the first match wins.
    static const std::pair<std::string_view, const char *> kinds[] = {
        {"malformed JSON", "malformed_json"},   {"not a JSON object", "not_an_object"},
        {"missing key", "missing_key"},         {" holds ", "wrong_kind"},
        {"unknown kind", "unknown_kind"},       {"sender of ", "name_too_long"},
        {"target of ", "name_too_long"},        {"id of ", "id_too_long"},
        {" versions in ", "too_many_versions"}, {"malformed field", "malformed_field"},
        {" frames, expected one", "frames"},    {" is not for the router", "not_for_the_router"},
        {"cannot be a member's", "bad_name"},
    };
    for (const auto & [words, kind] : kinds)
        if (reason.find(words) != std::string_view::npos)
            return kind;
    return "other";
}

std::string RouterStats::Line(std::size_t members, std::size_t queuedBytes, Clock::time_point now) const
{
    std::ostringstream line;
    // Whole seconds, rounded down: 61999 ms prints as 61.
    line << "up " << Milliseconds(now - m_started) / 1000 << " s, " << members << " members, received " << m_received
         << " (" << m_bytesIn << " bytes), forwarded " << m_forwarded << ", answered " << m_answered;
    Append(line, m_errors);
    // The total is summed from the kinds, so it always agrees with the braces after it. The 64-bit
    // start value sets the type of the sum; a plain 0 would make it an int.
    line << ", bad input "
         << std::accumulate(m_badInput.begin(), m_badInput.end(), std::uint64_t{0},
                            [](std::uint64_t sum, const auto & entry) { return sum + entry.second; });
    Append(line, m_badInput);
    line << ", keys refused " << m_keysRefused << ", sent " << m_bytesOut << " bytes, dropped sends " << m_droppedSends
         << ", queued " << queuedBytes << " bytes (peak " << m_peakQueuedBytes << ")";
    return line.str();
}

// Calls queuedFor once for each member, with its connection, while walking the registry.
std::string RouterStats::Json(const MemberRegistry & members, std::size_t queuedBytes, Clock::time_point now,
                              const std::function<std::size_t(const std::string &)> & queuedFor) const
{
    DataStore counters(DataStore::Type::Object);
    const auto count = [&counters](const char * key, std::uint64_t value) {
        counters.Insert(key, DataStore(static_cast<long long>(value)));
    };
    count("received", m_received);
    count("bytes_in", m_bytesIn);
    count("forwarded", m_forwarded);
    count("answered", m_answered);
    counters.Insert("errors", Counts(m_errors));
    counters.Insert("bad_input", Counts(m_badInput));
    count("keys_refused", m_keysRefused);
    count("bytes_out", m_bytesOut);
    count("dropped_sends", m_droppedSends);
    count("queued_bytes", queuedBytes);
    count("peak_queued_bytes", m_peakQueuedBytes);

    DataStore list(DataStore::Type::Array);
    members.ForEach([&](const MemberRegistry::Member & member) {
        DataStore & entry = list.Push(DataStore(DataStore::Type::Object));
        entry.Insert("name", DataStore(member.name));
        entry.Insert("versions", DataStore(FormatVersionList(member.versions)));
        // An age, not a time stamp: it grows while the member is silent. now must come from the
        // same steady clock as lastSeen.
        entry.Insert("last_heard_ms", DataStore(Milliseconds(now - member.lastSeen)));
        entry.Insert("dropped_sends", DataStore(static_cast<long long>(member.droppedSends)));
        entry.Insert("queued_bytes", DataStore(static_cast<long long>(queuedFor(member.connection))));
    });

    DataStore status(DataStore::Type::Object);
    status.Insert("uptime_ms", DataStore(Milliseconds(now - m_started)));
    status.Insert("members", DataStore(static_cast<long long>(members.Size())));
    // Both trees are complete and not read again, so they are moved instead of copied.
    status.Insert("counters", std::move(counters));
    status.Insert("member_list", std::move(list));
    std::string text;
    Core::JsonSerializer::Serialize(status, Core::DataOutputString::Create(&text));
    return text;
}

} // namespace Kelstra::Tandrel::Tools
