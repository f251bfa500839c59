#pragma once

#include <glog/logging.h>

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

// Records every log line written, from any thread, while it exists: for tests that compare the lines
// exactly (Lines) and for those that look for a line or wait for one to come (Matching, WaitFor).
class LogRecorder : public google::LogSink
{
public:
    struct Line
    {
        google::LogSeverity severity;
        std::string file; // base name of the source file that logged
        std::string text;

        bool operator==(const Line & other) const;
    };

    LogRecorder();
    ~LogRecorder() override;

    LogRecorder(const LogRecorder &) = delete;
    LogRecorder & operator=(const LogRecorder &) = delete;

    using google::LogSink::send;
    void send(google::LogSeverity severity, const char * fullFilename, const char * baseFilename, int line,
              const google::LogMessageTime & time, const char * message, std::size_t length) override;

    std::vector<Line> Lines() const;
    // The texts of the lines of at least severity that contain text.
    std::vector<std::string> Matching(const std::string & text, google::LogSeverity severity = google::GLOG_INFO) const;
    void Clear();
    // Waits up to timeout for a line of at least severity that contains text.
    bool WaitFor(const std::string & text, google::LogSeverity severity, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// One error line as the transport helpers write it.
LogRecorder::Line ErrorLine(const std::string & file, const std::string & text);

std::ostream & operator<<(std::ostream & stream, const LogRecorder::Line & line);
