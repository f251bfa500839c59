#pragma once

#include "Protocol/detail/TaskText.h"
#include "Router/detail/MemberRegistry.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace Kelstra::Tandrel::Routing {

// What a router has done since it started, for its periodic log line and its Status answer. Used by
// the router's thread only.
class RouterStats
{
public:
    using Clock = std::chrono::steady_clock;

    explicit RouterStats(Clock::time_point started);

    void Received(std::size_t bytes) noexcept;
    void Sent(std::size_t bytes) noexcept;
    void Forwarded() noexcept { ++m_forwarded; }
    // An answer of the router's own, with the error text it carries, if any.
    void Answered(std::string_view error);
    // Bad input, by the kind of its reason (see BadInputKind).
    void BadInput(std::string_view reason);
    void DroppedSend() noexcept { ++m_droppedSends; }
    // Connections whose keys the allow-list refused at the handshake.
    void KeysRefused(std::size_t count) noexcept { m_keysRefused += count; }
    // A connection that failed the handshake before any key was asked for: another mechanism, a wrong
    // router key, a broken or unfinished greeting.
    void HandshakeFailed() noexcept { ++m_handshakesFailed; }
    void Queued(std::size_t bytes) noexcept;

    // The kind of a bad-input reason, such as "missing_key"; "other" for a reason of no known kind.
    static std::string BadInputKind(std::string_view reason);

    // One line of every counter, for the log.
    std::string Line(std::size_t members, std::size_t queuedBytes, Clock::time_point now) const;
    // The text of the answer to a Status call: answer's own text with the counters and the members,
    // one JSON object, as the value of its call's one parameter, which answer holds empty. The JSON
    // is written straight into the answer's text, escaped as a string value, not written and then
    // escaped again: the text is the one answer writes with that JSON, byte for byte. The members are
    // listed in the order of their names as far as the text stays within maxSize bytes, and "members"
    // counts them all; each with the bytes queued for its connection (queuedFor) and the calls it
    // holds (heldFor, an instance of a group). Throws std::logic_error when answer's call has not one
    // parameter, or that one is not empty.
    std::string StatusText(const Protocol::TaskText & answer, const MemberRegistry & members, std::size_t queuedBytes,
                           Clock::time_point now, const std::function<std::size_t(const std::string &)> & queuedFor,
                           const std::function<std::size_t(const std::string &)> & heldFor, std::size_t maxSize) const;

private:
    Clock::time_point m_started;
    std::uint64_t m_received = 0;
    std::uint64_t m_forwarded = 0;
    std::uint64_t m_answered = 0;
    std::uint64_t m_droppedSends = 0;
    std::uint64_t m_keysRefused = 0;
    std::uint64_t m_handshakesFailed = 0;
    std::uint64_t m_bytesIn = 0;
    std::uint64_t m_bytesOut = 0;
    std::size_t m_peakQueuedBytes = 0;
    std::map<std::string, std::uint64_t, std::less<>> m_errors;
    std::map<std::string, std::uint64_t, std::less<>> m_badInput;
};

} // namespace Kelstra::Tandrel::Routing
