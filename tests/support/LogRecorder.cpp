/*
 * Collects glog lines in memory. A recorder registers itself as a sink when constructed, glog then
 * hands each line to send on the thread that logs, and the destructor unregisters it. The stored
 * lines are shared between those threads and the test, so each access holds m_mutex and readers
 * get copies.
 */
#include "support/LogRecorder.h"

#include <ostream>
#include <thread>

bool LogRecorder::Line::operator==(const Line & other) const
{
    return severity == other.severity && file == other.file && text == other.text;
}

LogRecorder::LogRecorder() { google::AddLogSink(this); }

// Unregistering comes first, while m_lines and m_mutex still exist for a line being logged.
LogRecorder::~LogRecorder() { google::RemoveLogSink(this); }

void LogRecorder::send(google::LogSeverity severity, const char *, const char * baseFilename, int,
                       const google::LogMessageTime &, const char * message, std::size_t length)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The message comes with a length and need not end in NUL, so both are used.
    m_lines.push_back(Line{severity, baseFilename, std::string(message, length)});
}

std::vector<LogRecorder::Line> LogRecorder::Lines() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<std::string> LogRecorder::Matching(const std::string & text, google::LogSeverity severity) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> found;
    for (const Line & line : m_lines)
        if (line.severity >= severity && line.text.find(text) != std::string::npos)
            found.push_back(line.text);
    return found;
}

void LogRecorder::Clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

bool LogRecorder::WaitFor(const std::string & text, google::LogSeverity severity,
                          std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Matching releases the lock between polls, so lines can arrive. A line recorded earlier
    // counts too; call Clear first to wait for a new one.
    while (Matching(text, severity).empty())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

LogRecorder::Line ErrorLine(const std::string & file, const std::string & text)
{
    return LogRecorder::Line{google::GLOG_ERROR, file, text};
}

std::ostream & operator<<(std::ostream & stream, const LogRecorder::Line & line)
{
    return stream << google::GetLogSeverityName(line.severity) << " " << line.file << ": \"" << line.text << "\"";
}
