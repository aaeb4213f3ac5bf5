/*
 * Counts the changes under way beneath one mutex, so that end() can refuse new ones and wait for
 * the count to reach zero.
 */
#include "InFlightChanges.h"

namespace tollin {

InFlightChanges::Ticket::~Ticket()
{
    // A moved-from ticket has no owner and must not lower the count.
    if (!m_owner)
        return;
    {
        std::lock_guard lock(m_owner->m_mutex);
        --m_owner->m_underWay;
    }
    m_owner->m_finished.notify_all();
}

std::optional<InFlightChanges::Ticket> InFlightChanges::begin()
{
    std::lock_guard lock(m_mutex);
    if (m_ended)
        return std::nullopt;
    ++m_underWay;
    return std::optional<Ticket>(std::in_place, *this);
}

bool InFlightChanges::end(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    m_ended = true;
    m_ending.cancel();
    return m_finished.wait_for(lock, limit, [this] { return m_underWay == 0; });
}

} // namespace tollin
