#pragma once

#include <glog/logging.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// Records every log line written, from any thread, while it exists.
class LogRecorder : public google::LogSink
{
public:
    LogRecorder();
    ~LogRecorder() override;

    LogRecorder(const LogRecorder &) = delete;
    LogRecorder & operator=(const LogRecorder &) = delete;

    using google::LogSink::send;
    void send(google::LogSeverity severity, const char * fullFilename, const char * baseFilename, int line,
              const google::LogMessageTime & time, const char * message, std::size_t length) override;

    // The lines of at least severity that contain text.
    std::vector<std::string> Matching(const std::string & text, google::LogSeverity severity = google::GLOG_INFO) const;
    void Clear();
    // Waits up to timeout for a line of at least severity that contains text.
    bool WaitFor(const std::string & text, google::LogSeverity severity, std::chrono::milliseconds timeout) const;

private:
    struct Line
    {
        google::LogSeverity severity;
        std::string text;
    };

    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};
