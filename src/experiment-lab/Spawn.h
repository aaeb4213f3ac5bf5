#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tollin {

// Starts the lab's background processes (the run supervisor, a run's command) detached from the
// caller, and waits for them.
namespace Spawn {

// A start that did not happen.
struct Failure : std::exception {
    Failure(std::string executable, int32_t code);

    std::string executable; // the path whose start failed
    int32_t code;           // the error number posix_spawn returned
    // `Failure(executable: "<path>", code: <number>)`, as the run's log shows it.
    const char* what() const noexcept override { return m_description.c_str(); }
    bool operator==(const Failure& other) const
    {
        return executable == other.executable && code == other.code;
    }

private:
    std::string m_description;
};

// Starts the program at the absolute path with the arguments (its first argument is `name`, or the
// path itself when that is empty) and exactly the given environment, in the folder, with standard
// input from /dev/null and standard output and error appended to `output` (created if missing).
// Only descriptors 0-2 are inherited; every signal is at its default and none is blocked. With
// `processGroup` the child leads a new process group in the caller's session, else a new session
// without terminal. Returns the pid; throws Failure.
pid_t launchProcess(const std::string& executable, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment,
                    const std::filesystem::path& directory, const std::filesystem::path& output,
                    bool processGroup, const std::string& name = {});

// The child's exit status (0-255), 128 + the signal that ended it, or -1 when it cannot be
// waited for.
int waitForExit(pid_t pid);

} // namespace Spawn

} // namespace tollin
