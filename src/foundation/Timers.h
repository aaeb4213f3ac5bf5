#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <vector>

namespace tollin {

// Work that is due later, run by one thread for the whole process: a wait that polls every
// second holds no thread of its own while it sleeps, so any number of waits cost one thread.
// Tasks run one at a time, in order of their times; each must be short (one read of the store,
// say) and hand anything longer to a thread of its own.
class Timers {
public:
    // The process's timers; its thread starts with the first task and lives with the process.
    static Timers& shared();

    // Runs the task on the timers' thread once `delay` has passed. Throws std::system_error
    // when the thread cannot be started.
    void after(std::chrono::milliseconds delay, std::function<void()> task);

    // Tasks waiting for their time.
    std::size_t waiting();

    Timers() = default;
    Timers(const Timers&) = delete;
    Timers& operator=(const Timers&) = delete;

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        Clock::time_point due;
        std::uint64_t order; // keeps tasks of one time in the order they were given
        std::function<void()> task;
        bool operator>(const Entry& other) const
        {
            return due != other.due ? due > other.due : order > other.order;
        }
    };

    void runUntilEnd();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> m_entries;
    std::uint64_t m_next = 0;
    bool m_started = false;
};

} // namespace tollin
