#pragma once

#include <glog/logging.h>

#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

// Collects every log line written while it exists, from any thread.
class LogCapture : public google::LogSink
{
public:
    struct Line
    {
        google::LogSeverity severity;
        std::string file; // base name of the source file that logged
        std::string text;

        bool operator==(const Line & other) const;
    };

    LogCapture();
    ~LogCapture() override;

    LogCapture(const LogCapture &) = delete;
    LogCapture & operator=(const LogCapture &) = delete;

    using google::LogSink::send;
    void send(google::LogSeverity severity, const char * fullFilename, const char * baseFilename, int line,
              const google::LogMessageTime & time, const char * message, std::size_t length) override;

    std::vector<Line> Lines() const;

private:
    mutable std::mutex mutex;
    std::vector<Line> lines;
};

// One error line as the transport helpers write it.
LogCapture::Line ErrorLine(const std::string & file, const std::string & text);

std::ostream & operator<<(std::ostream & stream, const LogCapture::Line & line);
