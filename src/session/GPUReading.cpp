/*
 * Answers at once from the last stored reading and refreshes it on a pooled thread once it has
 * aged; a mutex guards the state that callers and the worker share.
 */
#include "GPUReading.h"

#include "Time.h"

#include <QtConcurrent/QtConcurrentRun>

namespace tollin {

std::shared_ptr<GPUReading> GPUReading::create(Source source, double maximumAge)
{
    return std::shared_ptr<GPUReading>(new GPUReading(std::move(source), maximumAge));
}

GPUReading::GPUReading(Source source, double maximumAge)
    : m_source(std::move(source)), m_maximumAge(maximumAge)
{}

std::optional<double> GPUReading::value()
{
    std::lock_guard lock(m_mutex);
    // With a maximum age of 1.0, a value 3 s old is returned while a new read starts, and one 11 s
    // old is withheld.
    const double age = m_readAt ? monotonicSeconds() - *m_readAt : 0;
    const bool stale = !m_readAt || age >= m_maximumAge;
    if (stale && !m_reading) {
        m_reading = true;
        (void)QtConcurrent::run([self = shared_from_this()] {
            std::optional<double> value;
            try {
                value = self->m_source();
            } catch (const std::exception&) {
                // A GPU that cannot be read reports none, as one without a reading does.
            }
            std::lock_guard lock(self->m_mutex);
            self->m_value = value;
            // Set after a failed read too, so a failing source is asked again no sooner than the
            // maximum age.
            self->m_readAt = monotonicSeconds();
            self->m_reading = false;
        });
    }
    if (age > 10 * m_maximumAge)
        return std::nullopt;
    return m_value;
}

bool GPUReading::reading() const
{
    std::lock_guard lock(m_mutex);
    return m_reading;
}

} // namespace tollin
