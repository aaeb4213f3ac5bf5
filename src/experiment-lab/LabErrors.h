#pragma once

// Errors the lab's operations share; for the lab's own sources.

#include "Git.h"
#include "Lab.h"

namespace tollin {

// A git command that failed, told to the agent: "<command> failed: <output>".
inline LabError gitFailedError(const Git::Failure& failure)
{
    return LabError("git_failed", failure.command + " failed: " + failure.output);
}

// The project folder of a project that has nodes no longer lies in a git repository: its .git
// was removed, or the folder was replaced. Told as such rather than as a branch that is gone, and
// never with advice to start a new history there.
LabError lostRepositoryError(const std::filesystem::path& folder);

// Throws lostRepositoryError when git finds no repository at the folder any more, and
// gitFailedError with git's reason when it refuses to use the one there; returns when it finds
// one, or when git cannot be started, and the caller tells its own error.
void throwIfRepositoryLost(const Git& git);

} // namespace tollin
