/*
 * Keeps running counts of a router's work and renders them in two forms: a plain line for the log
 * and a JSON object embedded in a Status answer. The recording methods only add to counters, raise
 * a peak or count a text in one of two ordered maps. Line and StatusText read that state without
 * changing it, so reporting resets nothing and the totals run from the start. The caller supplies
 * the current time, the queued bytes and the member data with each report.
 */
#include "Router/detail/RouterStats.h"

#include "IPC/Version/detail/VersionListText.h"
#include "Router/detail/JsonInString.h"

#include <algorithm>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace Kelstra::Tandrel::Routing {

namespace {

// The cast truncates toward zero, so a part of a millisecond is dropped.
long long Milliseconds(RouterStats::Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Bytes of a member's entry in the status with a name of the longest size by default, about.
constexpr std::size_t s_memberBytes = 384;
// Fewer than any member's entry takes, its keys and punctuation alone: so no more members than a text's
// size over this fit in it.
constexpr std::size_t s_memberBytesAtLeast = 64;

// The keys come out in the map's sorted order, and an empty map gives {}. Keys go through String
// because error texts can hold characters that need escaping, while Raw is given punctuation that
// needs none.
void WriteCounts(JsonInString & json, const std::map<std::string, std::uint64_t, std::less<>> & counts)
{
    json.Raw("{");
    const char * separator = "";
    for (const auto & [key, count] : counts)
    {
        json.Raw(separator);
        separator = ",";
        json.String(key);
        json.Raw(":");
        json.Integer(static_cast<long long>(count));
    }
    json.Raw("}");
}

// The log form is not escaped: counts of 2 for a and 1 for b give " {a 2, b 1}", and an empty map
// gives " {}".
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

void RouterStats::Answered(std::string_view error)
{
    ++m_answered;
    if (error.empty())
        return;
    // The map's transparent comparison lets find take the view directly, so a std::string is built
    // only the first time an error text is seen.
    const auto found = m_errors.find(error);
    if (found != m_errors.end())
        ++found->second;
    else
        m_errors.emplace(std::string(error), 1);
}

void RouterStats::BadInput(std::string_view reason) { ++m_badInput[BadInputKind(reason)]; }

// This is a high-water mark: a smaller queue later leaves it unchanged.
void RouterStats::Queued(std::size_t bytes) noexcept { m_peakQueuedBytes = std::max(m_peakQueuedBytes, bytes); }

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
    // Order decides when a reason holds several of the phrases: one with both "sender of " and "
    // holds " counts as wrong_kind, because that row comes first. A new row must be placed with
    // this in mind.
    for (const auto & [words, kind] : kinds)
        if (reason.find(words) != std::string_view::npos)
            return kind;
    return "other";
}

std::string RouterStats::Line(std::size_t members, std::size_t queuedBytes, Clock::time_point now) const
{
    std::ostringstream line;
    // Integer division gives whole seconds: 1999 ms is logged as 1 s.
    line << "up " << Milliseconds(now - m_started) / 1000 << " s, " << members << " members, received " << m_received
         << " (" << m_bytesIn << " bytes), forwarded " << m_forwarded << ", answered " << m_answered;
    Append(line, m_errors);
    // Each bad input adds one to exactly one kind, so the sum is their total and needs no counter
    // of its own. The 64-bit initial value sets the type of the sum; a plain 0 would narrow it to
    // int at each step.
    line << ", bad input "
         << std::accumulate(m_badInput.begin(), m_badInput.end(), std::uint64_t{0},
                            [](std::uint64_t sum, const auto & entry) { return sum + entry.second; });
    Append(line, m_badInput);
    line << ", keys refused " << m_keysRefused << ", handshakes failed " << m_handshakesFailed << ", sent "
         << m_bytesOut << " bytes, dropped sends " << m_droppedSends << ", queued " << queuedBytes << " bytes (peak "
         << m_peakQueuedBytes << ")";
    return line.str();
}

std::string RouterStats::StatusText(const Protocol::TaskText & answer, const MemberRegistry & members,
                                    std::size_t queuedBytes, Clock::time_point now,
                                    const std::function<std::size_t(const std::string &)> & queuedFor,
                                    const std::function<std::size_t(const std::string &)> & heldFor,
                                    std::size_t maxSize) const
{
    // The size is tested before front() is called, which would be undefined on an empty list.
    if (answer.call == nullptr || answer.call->values.size() != 1 || !answer.call->values.front().empty())
        throw std::logic_error("the Status answer's call does not hold one empty parameter");
    // The answer's text around the JSON: what a member's entry must leave room for.
    const std::size_t around = answer.Write().size();
    return answer.WriteWithValue([&](std::string & text) {
        // Marks where the JSON begins, so that the size check below can measure the JSON apart
        // from whatever the text already holds.
        const std::size_t at = text.size();
        // About what it takes, so that the text grows once or twice at most.
        text.reserve(std::min(around + 512 + members.Size() * s_memberBytes, maxSize));
        JsonInString json(text);
        // The backslashes are part of the output: this JSON sits inside a string value of the
        // answer, so its own quotes must arrive there escaped.
        json.Raw(R"({\"uptime_ms\":)");
        json.Integer(Milliseconds(now - m_started));
        json.Raw(R"(,\"members\":)");
        json.Integer(static_cast<long long>(members.Size()));
        const auto count = [&json](const char * key, std::uint64_t value) {
            json.Raw(key);
            json.Integer(static_cast<long long>(value));
        };
        // This key also opens the counters object; the brace that closes it comes with the
        // member_list key.
        count(R"(,\"counters\":{\"received\":)", m_received);
        count(R"(,\"bytes_in\":)", m_bytesIn);
        count(R"(,\"forwarded\":)", m_forwarded);
        count(R"(,\"answered\":)", m_answered);
        json.Raw(R"(,\"errors\":)");
        WriteCounts(json, m_errors);
        json.Raw(R"(,\"bad_input\":)");
        WriteCounts(json, m_badInput);
        count(R"(,\"keys_refused\":)", m_keysRefused);
        count(R"(,\"handshakes_failed\":)", m_handshakesFailed);
        count(R"(,\"bytes_out\":)", m_bytesOut);
        count(R"(,\"dropped_sends\":)", m_droppedSends);
        count(R"(,\"queued_bytes\":)", queuedBytes);
        count(R"(,\"peak_queued_bytes\":)", m_peakQueuedBytes);
        json.Raw(R"(},\"member_list\":[)");
        // The separator carries the name key too, so the first entry gets no comma and a router
        // without members yields an empty list.
        const char * separator = R"({\"name\":)";
        bool full = false;
        members.ForEach(
            [&](const MemberRegistry::Member & member) {
                // Once one member is left out, later ones are skipped even if they are short
                // enough to fit, so the list stays an unbroken run from the first name.
                if (full)
                    return;
                // Taken before the separator is written, so that cutting back to it removes the
                // comma along with the entry.
                const std::size_t before = text.size();
                json.Raw(separator);
                separator = R"(,{\"name\":)";
                json.String(member.name);
                json.Raw(R"(,\"versions\":)");
                json.String(VersionListText::Join(member.versions));
                json.Raw(R"(,\"last_heard_ms\":)");
                json.Integer(Milliseconds(now - member.lastSeen));
                count(R"(,\"dropped_sends\":)", member.droppedSends);
                count(R"(,\"queued_bytes\":)", queuedFor(member.connection));
                count(R"(,\"held_calls\":)", heldFor(member.connection));
                json.Raw("}");
                // A peer takes no longer text than the router does; the member who does not fit is the
                // first one left out. What follows the list: its end and the object's (2), and the text
                // around the JSON.
                if (text.size() - at + 2 + around > maxSize)
                {
                    text.resize(before);
                    full = true;
                }
            },
            maxSize / s_memberBytesAtLeast + 1);
        json.Raw("]}");
    });
}

} // namespace Kelstra::Tandrel::Routing
