#include "Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace tollin {

namespace {

LogLevel thresholdFromEnvironment()
{
    const char* value = std::getenv("TOLLIN_LOG_LEVEL");
    if (!value)
        return LogLevel::info;
    std::string_view text(value);
    if (text == "debug")
        return LogLevel::debug;
    if (text == "error")
        return LogLevel::error;
    return LogLevel::info;
}

void writeToStandardError(LogLevel, std::string_view category, std::string_view message)
{
    static std::mutex mutex;
    std::string line;
    line.reserve(category.size() + message.size() + 3);
    line.append(category).append(": ").append(message).push_back('\n');
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::atomic<LogSink> g_sink{&writeToStandardError};

} // namespace

bool Logger::enabled(LogLevel level) const
{
    static const LogLevel threshold = thresholdFromEnvironment();
    return level >= threshold;
}

void Logger::write(LogLevel level, std::string_view message) const
{
    g_sink.load()(level, m_category, message);
}

LogSink setLogSink(LogSink sink)
{
    return g_sink.exchange(sink ? sink : &writeToStandardError);
}

} // namespace tollin
