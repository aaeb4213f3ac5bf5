#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "Cancellation.h"

namespace tollin {

// The tool calls under way that change the repository, the database or the papers folder. The
// end of the input ends the process, but never halfway through such a call, which would leave a
// branch without its node or a temporary file behind: the end refuses new changes, raises
// `ending` so that transfers and calls still queued give up (an abandoned download removes what
// it wrote), and waits a bounded time for the changes under way to finish. Waits for runs, for
// the person and for searches change nothing and are abandoned with the process.
class InFlightChanges {
public:
    // One change under way; it counts until the ticket goes.
    class Ticket {
    public:
        explicit Ticket(InFlightChanges& owner) : m_owner(&owner) {}
        Ticket(Ticket&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();

    private:
        InFlightChanges* m_owner;
    };

    // A ticket for a change about to start, or none once the input has ended: the change must
    // then not start. The check and the count are one step, so that a change either counts
    // before the end begins to wait or is refused.
    std::optional<Ticket> begin();

    // Raised when the input ends; copies share it.
    const CancelToken& ending() const { return m_ending; }

    // Refuses new changes, raises `ending`, and waits until no change is under way or `limit`
    // has passed. Whether every change finished.
    bool end(std::chrono::milliseconds limit);

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    int m_underWay = 0;
    bool m_ended = false;
    CancelToken m_ending;
};

} // namespace tollin
