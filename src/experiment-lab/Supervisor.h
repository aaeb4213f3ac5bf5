#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "ProjectStore.h"

namespace tollin {

// Carries one queued run to its end: holds <run folder>/supervisor.lock for its whole life, runs
// the command in `src` under the login shell in a process group of its own, stamps the log,
// reads result.json and records how the run ended.
namespace Supervisor {

// The largest result.json that is read.
inline constexpr std::size_t kMaximumResultBytes = 65536;

// How long the processes of a run's group may take to end after SIGTERM before SIGKILL follows.
struct Graces {
    // A cancel that came before the command was marked running, and what is left of the group
    // when the command's shell ended after a cancel was asked for.
    std::chrono::milliseconds cancel{10'000};
    // What the command leaves behind when its shell ends, or a command that must not run.
    std::chrono::milliseconds leftovers{2'000};
};

// Returns when the run is over or when there is nothing to do (no such run, not queued, another
// supervisor holds the lock). Records the command's process group in the run folder, and ends
// whatever is left of the group once the command's shell has ended, and, when the caller leads a
// session of its own, the rest of the session (stopOwnSession). A run folder deleted, moved
// or replaced while the command runs stops the command and fails the run. A signal that ends the
// command's shell itself, other than a cancel's, is told in the log. Throws the store's errors.
void supervise(const std::string& runID, ProjectStore& store, const Graces& graces = {});

// The run's result: the text of result.json when it is one JSON object of at most 64 KiB,
// trimmed. Writes a message into the log when the file is there but not acceptable, unless
// `tellInLog` is false.
std::optional<std::string> readResult(const Run& run, bool tellInLog = true);

// The file in a run folder that holds the command's exit code once the supervisor has waited for
// it, written before the run's end is recorded: a supervisor that dies in between leaves the
// reaper what it needs to end the run as the command ended.
inline constexpr const char* kExitStatusFile = "exit-status";
// Throws std::filesystem::filesystem_error.
void writeExitStatus(const Run& run, int exitCode);
// The exit code that writeExitStatus left; none when the file is missing or holds anything else.
std::optional<int> readExitStatus(const Run& run);

// Appends "\n<text>\n" to the log, creating it when missing; reports no error. A log that is a
// symbolic link (the run's command may put one in its place) is left as it is.
void appendLine(const std::string& text, const std::filesystem::path& log);

} // namespace Supervisor

} // namespace tollin
