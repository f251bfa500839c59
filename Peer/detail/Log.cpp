/*
 * Lends glog's LogMessage a sink that formats each record and writes it to stderr, or null once
 * glog is initialized.
 */
#include "Peer/detail/Log.h"

#include <cstdio>
#include <string>

namespace Kelstra::Tandrel::Peer {

namespace {

class StandardErrorSink final : public google::LogSink
{
public:
    void send(google::LogSeverity severity, const char *, const char * base_filename, int line,
              const google::LogMessageTime & time, const char * message, std::size_t message_len) override
    {
        const std::string text = ToString(severity, base_filename, line, time, message, message_len) + '\n';
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
};

} // namespace

google::LogSink * StandardErrorSinkUntilSetUp()
{
    if (google::IsGoogleLoggingInitialized())
        return nullptr;
    // Static, so that the pointer stays valid after the return, while the message is streamed.
    static StandardErrorSink sink;
    return &sink;
}

} // namespace Kelstra::Tandrel::Peer
