#include "InFlight.h"

namespace tollin {

InFlight::Ticket::~Ticket()
{
    if (!m_owner)
        return;
    // Told under the lock: once the closer sees no work under way it may destroy the owner, so
    // the condition must not be touched after the lock is let go.
    std::lock_guard lock(m_owner->m_mutex);
    if (--m_owner->m_underWay == 0)
        m_owner->m_finished.notify_all();
}

std::optional<InFlight::Ticket> InFlight::begin()
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return std::nullopt;
    ++m_underWay;
    return std::optional<Ticket>(std::in_place, *this);
}

bool InFlight::close(std::optional<std::chrono::milliseconds> limit)
{
    std::unique_lock lock(m_mutex);
    m_closed = true;
    m_closing.cancel();
    auto idle = [this] { return m_underWay == 0; };
    if (!limit) {
        m_finished.wait(lock, idle);
        return true;
    }
    return m_finished.wait_for(lock, *limit, idle);
}

} // namespace tollin
