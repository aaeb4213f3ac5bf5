#include "MainThreadChannel.h"

#include "Log.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>

namespace tollin {

namespace {

constexpr Logger logger("session");

} // namespace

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
    QCoreApplication* application = QCoreApplication::instance();
    if (!ask || !application)
        return;
    // The event carries a strong reference, so the channel outlives its last queued job even
    // when every model that used it is gone.
    QMetaObject::invokeMethod(
        application, [self = shared_from_this()] { self->drain(); }, Qt::QueuedConnection);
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
