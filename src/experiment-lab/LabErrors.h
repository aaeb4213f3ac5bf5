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

} // namespace tollin
