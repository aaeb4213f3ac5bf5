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

// Appends the message with its control characters written out: a line break in text from outside
// (an agent's error, a file name) would otherwise begin a line that only looks like one of ours,
// and an escape sequence would drive the terminal. Tabs stay; C1 controls (U+0080 to U+009F) are
// escaped too, as some terminals obey them.
void appendPrintable(std::string& line, std::string_view message)
{
    for (std::size_t i = 0; i < message.size(); ++i) {
        const auto byte = static_cast<unsigned char>(message[i]);
        if (byte == '\n') {
            line += "\\n";
        } else if (byte == '\r') {
            line += "\\r";
        } else if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            line += fmt::format("\\x{:02x}", byte);
        } else if (byte == 0xc2 && i + 1 < message.size() &&
                   static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(message[i + 1]) <= 0x9f) {
            line += fmt::format("\\u{:04x}", static_cast<unsigned char>(message[++i]));
        } else {
            line.push_back(message[i]);
        }
    }
}

void writeToStandardError(LogLevel, std::string_view category, std::string_view message)
{
    static std::mutex mutex;
    std::string line;
    line.reserve(category.size() + message.size() + 3);
    line.append(category).append(": ");
    appendPrintable(line, message);
    line.push_back('\n');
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
