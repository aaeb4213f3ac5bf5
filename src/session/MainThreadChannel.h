#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tollin {

// From any thread: queues the call on the application's event loop and answers true, or answers
// false when there is no application (none made yet, or it is being destroyed). The application
// cannot go between the look for it and the post, as it can between a look at
// QCoreApplication::instance() and a post of one's own.
bool postToApplication(std::function<void()> call);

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

    // From any thread. Runs the job once the queue is empty, at the end of the drain that takes
    // it (jobs it posts run before the next such job), so that work coalesced over a batch of
    // jobs is finished once per batch.
    void postAfterDrain(Job job);

    // On the main thread: runs the queued jobs, oldest first, including those posted meanwhile,
    // then the jobs posted for after the drain. A job may post more jobs; they run in the same
    // drain.
    void drain();

    // Jobs waiting; for tests.
    std::size_t pending() const;

private:
    MainThreadChannel() = default;
    // Queues the job; asks the event loop for a drain unless one is asked for already.
    void enqueue(std::deque<Job>& queue, Job job);

    mutable std::mutex m_mutex; // guards the queues; never held while a job runs
    std::deque<Job> m_jobs;
    std::deque<Job> m_afterDrain;
    bool m_drainAsked = false;
};

} // namespace tollin
