#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace tollin {

// Waits for a started child on a thread of its own, without relying on the end of its pipes
// (grandchildren may hold them open). Signals reach the child only until it has been reaped, so
// they never hit a process that took over its pid or its group id afterwards.
class ChildWatch {
public:
    // Starts waiting; `onExit` runs once on the watching thread with the exit status (as
    // waitForProcessExit gives it) once the child has been reaped.
    static std::shared_ptr<ChildWatch> watch(pid_t pid, std::function<void(int status)> onExit);

    pid_t pid() const { return m_pid; }
    // The exit status once the child has been reaped; none before.
    std::optional<int> exitStatus() const;
    // Sends the signal to the child, or to its whole process group, unless it has been reaped.
    // Says whether it was sent.
    bool signal(int number, bool wholeGroup = false);

private:
    explicit ChildWatch(pid_t pid) : m_pid(pid) {}

    const pid_t m_pid;
    mutable std::mutex m_mutex; // guards m_status; held while reaping, so no signal comes between
    std::optional<int> m_status;
};

} // namespace tollin
