#include "ChildWatch.h"

#include "Process.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace tollin {

std::shared_ptr<ChildWatch> ChildWatch::watch(pid_t pid, std::function<void(int status)> onExit)
{
    std::shared_ptr<ChildWatch> watch(new ChildWatch(pid));
    std::thread([watch, onExit = std::move(onExit)] {
        // Wait without reaping: until the child is reaped its pid stays reserved, so signal()
        // can test and send under one lock.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(watch->m_pid), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
        int status;
        {
            std::lock_guard lock(watch->m_mutex);
            status = waitForProcessExit(watch->m_pid);
            watch->m_status = status;
        }
        onExit(status);
    }).detach();
    return watch;
}

std::optional<int> ChildWatch::exitStatus() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

bool ChildWatch::signal(int number, bool wholeGroup)
{
    std::lock_guard lock(m_mutex);
    if (m_status)
        return false;
    return ::kill(wholeGroup ? -m_pid : m_pid, number) == 0;
}

} // namespace tollin
