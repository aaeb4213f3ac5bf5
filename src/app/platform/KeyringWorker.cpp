/*
 * Moves blocking keyring calls off the caller's thread and brings each answer back to the worker's
 * own. The public calls pack their arguments into a function for run, which queues it on a shared
 * one-thread pool; a QFutureWatcher then hands the Answer to the done callback. Each call has a
 * cancellable, kept in m_running until its answer arrives, through which the destructor stops what
 * is left.
 */
#include "KeyringWorker.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

// GIO names a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <algorithm>

namespace tollin {

KeyringWorker::KeyringWorker(std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent), m_limit(limit)
{}

// Cancelling does not wait for the calls to end. The watchers are children of this object and go
// with it, so done does not run for a call still listed here.
KeyringWorker::~KeyringWorker()
{
    for (GCancellable* cancellable : m_running) {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
    }
}

QThreadPool& KeyringWorker::pool()
{
    // Destroyed at exit after waiting for its thread, which the cancellations above have ended.
    static QThreadPool calls;
    // The static's initializer sets the limit before the first caller gets the pool; with a single
    // thread, calls run in the order they were queued.
    static const bool oneThread = [] {
        calls.setMaxThreadCount(1);
        return true;
    }();
    (void)oneThread;
    return calls;
}

void KeyringWorker::read(std::string account, Done done)
{
    run(
        [account = std::move(account), limit = m_limit](GCancellable* cancellable) {
            return Answer{Keychain::read(account, cancellable, limit), std::nullopt};
        },
        std::move(done));
}

void KeyringWorker::save(std::string value, std::string account, std::string label, Done done)
{
    run(
        [value = std::move(value), account = std::move(account), label = std::move(label),
         limit = m_limit](GCancellable* cancellable) {
            Keychain::save(value, account, label, cancellable, limit);
            return Answer{};
        },
        std::move(done));
}

void KeyringWorker::remove(std::string account, Done done)
{
    run(
        [account = std::move(account), limit = m_limit](GCancellable* cancellable) {
            // The returned bool is dropped, so a removed item and a missing one both give an
            // Answer without a failure.
            Keychain::remove(account, cancellable, limit);
            return Answer{};
        },
        std::move(done));
}

void KeyringWorker::run(std::function<Answer(GCancellable*)> call, Done done)
{
    GCancellable* cancellable = g_cancellable_new();
    m_running.push_back(cancellable);
    // The thread holds its own reference: the worker may be gone before the call ends.
    g_object_ref(cancellable);
    auto* watcher = new QFutureWatcher<Answer>(this);
    connect(watcher, &QFutureWatcher<Answer>::finished, this,
            [this, watcher, cancellable, done = std::move(done)] {
                const Answer answer = watcher->result();
                watcher->deleteLater();
                // Leaves the list before done runs, so the destructor cannot release the same
                // reference again.
                std::erase(m_running, cancellable);
                g_object_unref(cancellable);
                done(answer);
            });
    // Set only after the connection is made, so a call that ends at once still has its finished
    // signal heard.
    watcher->setFuture(QtConcurrent::run(&pool(), [call = std::move(call), cancellable] {
        Answer answer;
        try {
            // A call cancelled while it waited in the queue does not start.
            if (g_cancellable_is_cancelled(cancellable))
                throw Keychain::Failure(G_IO_ERROR_CANCELLED, "cancelled",
                                        Keychain::Failure::Kind::cancelled);
            answer = call(cancellable);
        } catch (const Keychain::Failure& failure) {
            answer.failure = failure;
        }
        g_object_unref(cancellable);
        return answer;
    }));
}

} // namespace tollin
