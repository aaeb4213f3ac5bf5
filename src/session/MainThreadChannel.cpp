#include "MainThreadChannel.h"

#include "Log.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>

namespace tollin {

namespace {

constexpr Logger logger("session");

// Held across each step from finding the application to posting to it, and taken by the
// application as it is destroyed, before its own state goes: a post from another thread either
// lands while the application is whole (its destruction drops the call) or finds none. Never
// destroyed, as any plain mutex: a thread may still post while the process exits.
std::mutex g_applicationMutex;

// Run on the application's thread as each application object is made.
void watchTheApplicationsEnd()
{
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed,
                     [] { std::lock_guard lock(g_applicationMutex); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchTheApplicationsEnd)

bool postToApplication(std::function<void()> call)
{
    std::lock_guard lock(g_applicationMutex);
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return false;
    QMetaObject::invokeMethod(application, std::move(call), Qt::QueuedConnection);
    return true;
}

std::shared_ptr<MainThreadChannel> MainThreadChannel::create()
{
    return std::shared_ptr<MainThreadChannel>(new MainThreadChannel());
}

void MainThreadChannel::post(Job job)
{
    enqueue(m_jobs, std::move(job));
}

void MainThreadChannel::postAfterDrain(Job job)
{
    enqueue(m_afterDrain, std::move(job));
}

void MainThreadChannel::enqueue(std::deque<Job>& queue, Job job)
{
    bool ask = false;
    {
        std::lock_guard lock(m_mutex);
        queue.push_back(std::move(job));
        if (!m_drainAsked) {
            m_drainAsked = true;
            ask = true;
        }
    }
    if (!ask)
        return;
    // The event carries a strong reference, so the channel outlives its last queued job even
    // when every model that used it is gone.
    postToApplication([self = shared_from_this()] { self->drain(); });
}

void MainThreadChannel::drain()
{
    for (;;) {
        Job job;
        {
            std::lock_guard lock(m_mutex);
            std::deque<Job>& queue = m_jobs.empty() ? m_afterDrain : m_jobs;
            if (queue.empty()) {
                m_drainAsked = false;
                return;
            }
            job = std::move(queue.front());
            queue.pop_front();
        }
        // A job that throws must not stop the ones behind it.
        try {
            job();
        } catch (const std::exception& error) {
            logger.error("could not finish a queued call: {}", error.what());
        }
    }
}

std::size_t MainThreadChannel::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_jobs.size() + m_afterDrain.size();
}

} // namespace tollin
