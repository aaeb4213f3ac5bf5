/*
 * Gathers logged lines in one list shared by the process, since the installed sink is a plain
 * function; a mutex guards the list.
 */
#include "LogCapture.h"

#include <mutex>

namespace tollin::test {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;

void record(LogLevel, std::string_view category, std::string_view message)
{
    std::lock_guard lock(g_mutex);
    g_lines.push_back(std::string(category) + ": " + std::string(message));
}

} // namespace

LogCapture::LogCapture()
{
    // Empties the list before the sink goes in, so nothing logged afterwards is lost.
    clear();
    m_previous = setLogSink(&record);
}

LogCapture::~LogCapture()
{
    setLogSink(m_previous);
}

std::vector<std::string> LogCapture::lines()
{
    std::lock_guard lock(g_mutex);
    return g_lines;
}

void LogCapture::clear()
{
    std::lock_guard lock(g_mutex);
    g_lines.clear();
}

} // namespace tollin::test
