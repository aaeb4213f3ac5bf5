#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QFuture>

#include <chrono>

namespace tollin {

// Awaits work on a pooled thread from a coroutine on the main thread, and resumes from the event
// loop even when the work ended before the await. A bare co_await on a finished future goes on at
// once, inside the call that started the work, so whether a model changed and signalled under its
// caller's own call would depend on how fast the other thread was.
//
//     QCoro::Task<Reading> landing = landed(std::move(future));
//     Reading reading = co_await std::move(landing);
//
// Keep the task in a named local as above: g++ 12 can destroy the temporaries of a co_await
// expression twice.
template <typename T> QCoro::Task<T> landed(QFuture<T> future)
{
    T value = co_await future;
    QCoro::Task<> turn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(turn);
    co_return value;
}

} // namespace tollin
