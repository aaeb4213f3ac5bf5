#include "Timers.h"

#include <thread>

#include "Log.h"

namespace tollin {

namespace {

constexpr Logger kLog("timers");

} // namespace

Timers& Timers::shared()
{
    // Never destroyed: tasks may still be due while the process ends, and the thread must not
    // find its queue gone.
    static Timers* timers = new Timers;
    return *timers;
}

void Timers::after(std::chrono::milliseconds delay, std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_started) {
            std::thread([this] { runUntilEnd(); }).detach();
            m_started = true;
        }
        m_entries.push(Entry{Clock::now() + delay, m_next++, std::move(task)});
    }
    m_changed.notify_one();
}

std::size_t Timers::waiting()
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void Timers::runUntilEnd()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_entries.empty()) {
            m_changed.wait(lock);
            continue;
        }
        // A copy: the queue may move its entries while the wait lets others add to it.
        const Clock::time_point due = m_entries.top().due;
        if (Clock::now() < due) {
            m_changed.wait_until(lock, due);
            continue;
        }
        // The queue gives its top only as const; the entry is taken out right after.
        std::function<void()> task = std::move(const_cast<Entry&>(m_entries.top()).task);
        m_entries.pop();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& error) {
            kLog.error("could not run a timer: {}", error.what());
        }
        lock.lock();
    }
}

} // namespace tollin
