#pragma once

#include "Cancellation.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace tollin {

// Work under way on other threads that something about to go must not leave behind half done:
// the tool calls that change the repository or the database when the input ends, the index
// builds of a palette that is being taken down. Each piece of work counts while its ticket
// lives. Closing refuses new work, raises `closing` so that work still queued or able to stop
// early gives up, and waits for the work under way to finish, without bound or for a given
// time. Thread-safe; the owner may go as soon as `close` has returned true.
class InFlight {
public:
    // One piece of work under way; it counts until the ticket goes.
    class Ticket {
    public:
        explicit Ticket(InFlight& owner) : m_owner(&owner) {}
        Ticket(Ticket&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();

    private:
        InFlight* m_owner;
    };

    // A ticket for work about to start, or none once closed: the work must then not start. The
    // check and the count are one step, so that work either counts before a close begins to wait
    // or is refused.
    std::optional<Ticket> begin();

    // Raised by the first close; copies share it.
    const CancelToken& closing() const { return m_closing; }

    // Refuses new work, raises `closing`, and waits until no work is under way, or at most
    // `limit`. Whether all of it finished; work still under way after a limit keeps counting and
    // a later close waits for it again.
    bool close(std::optional<std::chrono::milliseconds> limit = std::nullopt);

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    int m_underWay = 0;
    bool m_closed = false;
    CancelToken m_closing;
};

} // namespace tollin
