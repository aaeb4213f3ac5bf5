#pragma once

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

// Returns when the run is over or when there is nothing to do (no such run, not queued, another
// supervisor holds the lock). Throws the store's errors.
void supervise(const std::string& runID, ProjectStore& store);

// The run's result: the text of result.json when it is one JSON object of at most 64 KiB,
// trimmed. Writes a message into the log when the file is there but not acceptable.
std::optional<std::string> readResult(const Run& run);

// Appends "\n<text>\n" to the log, creating it when missing; reports no error.
void appendLine(const std::string& text, const std::filesystem::path& log);

} // namespace Supervisor

} // namespace tollin
