#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <coroutine>
#include <optional>

namespace tollin {

// Awaits work on a pooled thread from a coroutine on the main thread, on behalf of an owner (the
// model or view whose coroutine it is).
//
//     Landing<Reading> landing = landed(this, std::move(future));
//     std::optional<Reading> reading = co_await landing;
//     if (!reading)
//         co_return; // the owner is gone
//
// The coroutine resumes from the event loop even when the work ended before the await. A bare
// co_await on a finished future goes on at once, inside the call that started the work, so
// whether a model changed and signalled under its caller's own call would depend on how fast the
// other thread was.
//
// When the owner goes first, the coroutine resumes at once, inside the owner's destruction, with
// nothing, and must return without touching the owner. Otherwise its frame would wait for an
// event that never comes once the owner (and often the event loop) is gone, and leak with all it
// holds. Work that was cancelled before it ran gives nothing too.
//
// Keep the landing in a named local as above: g++ 12 can destroy the temporaries of a co_await
// expression twice.
template <typename T> class Landing {
public:
    // Copyable, as g++ 12 copies an awaiter that a promise's await_transform hands back by
    // reference; the copy is made before the await, and the copy is what is awaited.
    Landing(QObject* owner, QFuture<T> future) : m_owner(owner), m_future(std::move(future)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        // A child of the owner, so that it goes with the owner whatever the event loop does.
        auto* watcher = new QFutureWatcher<T>(m_owner);
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [this, watcher, waiting] {
            QObject::disconnect(m_ownerGone);
            watcher->disconnect();
            watcher->deleteLater();
            m_landed = true;
            waiting.resume();
        });
        // The owner's children are destroyed after it signals, so the watcher still stands here.
        m_ownerGone = QObject::connect(m_owner, &QObject::destroyed, watcher,
                                       [waiting] { waiting.resume(); });
        // A future that has already finished is still reported through the event loop.
        watcher->setFuture(m_future);
    }

    std::optional<T> await_resume()
    {
        if (!m_landed || (m_future.isCanceled() && m_future.resultCount() == 0))
            return std::nullopt;
        return m_future.result();
    }

private:
    QObject* m_owner;
    QFuture<T> m_future;
    QMetaObject::Connection m_ownerGone;
    bool m_landed = false;
};

template <typename T> Landing<T> landed(QObject* owner, QFuture<T> future)
{
    return Landing<T>(owner, std::move(future));
}

} // namespace tollin
