#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tollin {

// The one queue through which a client's calls from core threads reach the main thread: jobs
// posted from any thread run on the main thread one after the other, in the order they were
// posted. Posting from one thread after another (a session update, then the reply that followed
// it on the same reader thread) therefore keeps their order on the main thread.
//
// Held by shared pointer: every pending completion keeps the channel alive, so a completion that
// arrives after its model has gone still resumes on the main thread, where its guard drops it.
class MainThreadChannel : public std::enable_shared_from_this<MainThreadChannel> {
public:
    using Job = std::function<void()>;

    static std::shared_ptr<MainThreadChannel> create();
    MainThreadChannel(const MainThreadChannel&) = delete;
    MainThreadChannel& operator=(const MainThreadChannel&) = delete;

    // From any thread. Asks the application's event loop to drain the queue unless a drain is
    // already asked for; without an application the jobs wait for drain().
    void post(Job job);

    // On the main thread: runs the queued jobs, oldest first, including those posted meanwhile.
    // A job may post more jobs; they run in the same drain.
    void drain();

    // Jobs waiting; for tests.
    std::size_t pending() const;

private:
    MainThreadChannel() = default;

    mutable std::mutex m_mutex; // guards the queue; never held while a job runs
    std::deque<Job> m_jobs;
    bool m_drainAsked = false;
};

} // namespace tollin
