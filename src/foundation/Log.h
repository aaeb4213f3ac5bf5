#pragma once

#include <string_view>

#include <fmt/format.h>

namespace tollin {

// The system's log: lines "category: message" on standard error (never standard output, which
// belongs to the protocols of tollin-tools). Messages are lower case without a final period;
// failures begin with "could not ".
//
// The level threshold comes from TOLLIN_LOG_LEVEL ("debug", "info", "error"; default "info").
enum class LogLevel { debug = 0, info = 1, error = 2 };

class Logger {
public:
    explicit constexpr Logger(std::string_view category) : m_category(category) {}

    std::string_view category() const { return m_category; }
    bool enabled(LogLevel level) const;
    void write(LogLevel level, std::string_view message) const;

    template <typename... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const
    {
        log(LogLevel::debug, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const
    {
        log(LogLevel::info, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const
    {
        log(LogLevel::error, format, std::forward<Args>(args)...);
    }

private:
    template <typename... Args>
    void log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) const
    {
        if (enabled(level))
            write(level, fmt::format(format, std::forward<Args>(args)...));
    }

    std::string_view m_category;
};

// Where log lines go; tests swap it to read what was logged. Returns the previous sink.
using LogSink = void (*)(LogLevel level, std::string_view category, std::string_view message);
LogSink setLogSink(LogSink sink);

// The subsystem every category belongs to.
inline constexpr std::string_view kLogSubsystem = "xyz.vandrellabs.tollin";

} // namespace tollin
