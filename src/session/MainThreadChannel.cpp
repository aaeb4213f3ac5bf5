#include "MainThreadChannel.h"

#include "Log.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>

namespace tollin {

namespace {

constexpr Logger logger("session");

// Held across each step from finding the application to posting to it, and by the application
// as it sets and clears g_application: a post from another thread either lands while the
// application is whole (its destruction drops the call) or finds none. Never destroyed, as any
// plain mutex: a thread may still post while the process exits.
std::mutex g_applicationMutex;
// The application posts go to: set as each application object is made, and cleared as the first
// step of its destruction (its post routines), before any of it goes. A post that read
// QCoreApplication::instance() instead, or that were let in until the object's destroyed signal,
// could still be inside Qt's posting code while the destructors ran, and reach the application
// through its virtual functions when only a QObject was left of it.
QCoreApplication* g_application = nullptr;

void forgetTheApplication()
{
    std::lock_guard lock(g_applicationMutex);
    g_application = nullptr;
}

// Run on the application's thread as each application object is made.
void watchTheApplicationsEnd()
{
    {
        std::lock_guard lock(g_applicationMutex);
        g_application = QCoreApplication::instance();
    }
    // Post routines are dropped once run: each application adds its own.
    qAddPostRoutine(forgetTheApplication);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchTheApplicationsEnd)

bool postToApplication(std::function<void()> call)
{
    std::lock_guard lock(g_applicationMutex);
    if (!g_application)
        return false;
    QMetaObject::invokeMethod(g_application, std::move(call), Qt::QueuedConnection);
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
