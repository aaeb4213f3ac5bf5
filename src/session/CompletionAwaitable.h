#pragma once

#include "MainThreadChannel.h"
#include "Outcome.h"

#include <QObject>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tollin {

// The outcome a coroutine gets when the owner of its wait is destroyed before the completion
// came back.
class OwnerGone : public std::runtime_error {
public:
    OwnerGone() : std::runtime_error("the waiting side is gone") {}
};

// Awaits an operation of the core that reports through a completion callback, from a QCoro
// coroutine on the main thread, on behalf of an owner (the model whose coroutine it is):
//
//     auto reply = completionOf<InitializeResult>(
//         this, m_channel, [client](auto done) { client->initialize(std::move(done)); });
//     Outcome<InitializeResult> outcome = co_await reply;
//
// Keep the awaitable in a named local as above: g++ 12 can destroy the temporaries of a
// co_await expression twice (a lambda or a shared pointer made inside it).
//
// The completion, called on a core thread, only posts the outcome to the channel; the coroutine
// resumes when the main thread drains it, behind everything posted before it. A coroutine is
// never resumed on a core thread. The outcome is given, not thrown: the caller decides.
//
// When the owner goes first, the coroutine resumes at once, inside the owner's destruction, with
// OwnerGone, and must return without touching the owner; a completion that comes later is
// dropped. Otherwise its frame would wait for a resumption that may never come (an operation
// that never completes, a channel that is never drained again once the event loop has stopped)
// and leak with all it holds. Either way the coroutine resumes exactly once.
template <typename T> class CompletionAwaitable {
public:
    using Start = std::function<void(OutcomeHandler<T> completion)>;

    CompletionAwaitable(QObject* owner, std::shared_ptr<MainThreadChannel> channel, Start start)
        : m_owner(owner), m_channel(std::move(channel)), m_start(std::move(start))
    {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto wait = std::make_shared<Wait>(Wait{waiting, this});
        m_ownerGone = QObject::connect(m_owner, &QObject::destroyed, [wait] {
            land(*wait, Outcome<T>::failure(std::make_exception_ptr(OwnerGone())));
        });
        // The completion may be called on any thread and may outlive the frame: it reaches the
        // frame only through the wait, on the main thread, and only while the frame waits.
        try {
            m_start([channel = m_channel, wait](Outcome<T> outcome) {
                channel->post([wait, outcome = std::move(outcome)]() mutable {
                    land(*wait, std::move(outcome));
                });
            });
        } catch (...) {
            // The coroutine goes on with the exception; nothing may resume it later.
            QObject::disconnect(m_ownerGone);
            wait->awaitable = nullptr;
            throw;
        }
    }

    Outcome<T> await_resume() { return std::move(*m_outcome); }

private:
    // Touched on the main thread only; shared with the completion, which may outlive the frame.
    struct Wait {
        std::coroutine_handle<> waiting;
        CompletionAwaitable* awaitable; // null once the coroutine has resumed
    };

    // The first outcome to land resumes the coroutine; later ones are dropped.
    static void land(Wait& wait, Outcome<T> outcome)
    {
        CompletionAwaitable* awaitable = std::exchange(wait.awaitable, nullptr);
        if (!awaitable)
            return;
        QObject::disconnect(awaitable->m_ownerGone);
        awaitable->m_outcome.emplace(std::move(outcome));
        wait.waiting.resume();
    }

    QObject* m_owner;
    std::shared_ptr<MainThreadChannel> m_channel;
    Start m_start;
    QMetaObject::Connection m_ownerGone;
    std::optional<Outcome<T>> m_outcome;
};

template <typename T>
CompletionAwaitable<T> completionOf(QObject* owner, std::shared_ptr<MainThreadChannel> channel,
                                    typename CompletionAwaitable<T>::Start start)
{
    return CompletionAwaitable<T>(owner, std::move(channel), std::move(start));
}

} // namespace tollin
