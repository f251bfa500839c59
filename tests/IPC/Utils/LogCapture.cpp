/*
 * Registers itself with glog for as long as it lives, copies each message glog sends it under a
 * mutex, and hands out snapshots that tests compare with expected lines.
 */
#include "LogCapture.h"

#include <ostream>

bool LogCapture::Line::operator==(const Line & other) const
{
    return severity == other.severity && file == other.file && text == other.text;
}

LogCapture::LogCapture() { google::AddLogSink(this); }

LogCapture::~LogCapture() { google::RemoveLogSink(this); }

void LogCapture::send(google::LogSeverity severity, const char *, const char * baseFilename, int,
                      const google::LogMessageTime &, const char * message, std::size_t length)
{
    // Whichever thread logs runs this call, so the append takes the same lock as Lines.
    std::lock_guard<std::mutex> lock(mutex);
    // The length marks the end of the message; no terminating null is relied on.
    lines.push_back(Line{severity, baseFilename, std::string(message, length)});
}

std::vector<LogCapture::Line> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

LogCapture::Line ErrorLine(const std::string & file, const std::string & text)
{
    return LogCapture::Line{google::GLOG_ERROR, file, text};
}

std::ostream & operator<<(std::ostream & stream, const LogCapture::Line & line)
{
    return stream << google::GetLogSeverityName(line.severity) << " " << line.file << ": \"" << line.text << "\"";
}
