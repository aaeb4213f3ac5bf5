#pragma once

#include "Outcome.h"

#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <string>

namespace tollin {

// The environment of the person's login shell, as its start-up files set it up: the shell is run
// once as an interactive login shell with a command that prints the environment between two
// markers. Results are kept per shell and environment for the life of the process.
class ShellEnvironment {
public:
    using Environment = std::map<std::string, std::string>;

    // Why no environment came back. Carries no sentence of its own.
    class Failure : public std::exception {
    public:
        enum class Kind {
            timedOut,   // the deadline passed before the end marker
            unreadable, // the output holds no begin marker
        };
        explicit Failure(Kind kind) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        const char* what() const noexcept override;
        bool operator==(const Failure&) const = default;

    private:
        Kind m_kind;
    };

    static constexpr const char* beginMarker = "__VANDREL_TOLLIN_ENV__";
    static constexpr const char* endMarker = "__VANDREL_TOLLIN_ENV_END__";
    static constexpr const char* command =
        "printf '\\0__VANDREL_TOLLIN_ENV__\\0'; env -0; printf '__VANDREL_TOLLIN_ENV_END__'";

    // The environment of `shell` started with exactly `environment`: the cached one, or the one
    // a run of the shell prints. The time-out counts in whole seconds; at the deadline a shell
    // still running is killed. The completion runs on a thread of the run (or a thread of its
    // own for a cached result or a failed start); it gets Failure, or the start's
    // std::system_error. Failures are not cached.
    static void resolve(const std::string& shell, const Environment& environment,
                        std::chrono::duration<double> timeout,
                        OutcomeHandler<Environment> completion);
    // The same, waiting.
    static Environment resolve(const std::string& shell, const Environment& environment,
                               std::chrono::duration<double> timeout);

    // Empties the cache, so that the next resolve runs the shell again.
    static void forget();

    // A copy whose "PATH" begins with the usual folders of installed tools, for when the shell
    // cannot be asked.
    static Environment fallback(const Environment& environment);

    // The person's login shell: the shell of their account entry, else $SHELL, else /bin/sh.
    // An empty value counts as none at either place.
    static std::string loginShell();
    static std::string loginShell(const std::optional<std::string>& accountShell,
                                  const char* shellVariable);
};

} // namespace tollin
