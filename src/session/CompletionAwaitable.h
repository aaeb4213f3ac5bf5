#pragma once

#include "MainThreadChannel.h"
#include "Outcome.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tollin {

// Awaits an operation of the core that reports through a completion callback, from a QCoro
// coroutine on the main thread:
//
//     auto reply = completionOf<InitializeResult>(
//         m_channel, [client](auto done) { client->initialize(std::move(done)); });
//     Outcome<InitializeResult> outcome = co_await reply;
//
// Keep the awaitable in a named local as above: g++ 12 can destroy the temporaries of a
// co_await expression twice (a lambda or a shared pointer made inside it).
//
// The completion, called on a core thread, only posts the outcome to the channel; the coroutine
// resumes when the main thread drains it, behind everything posted before it. A coroutine is
// never resumed on a core thread. The outcome is given, not thrown: the caller decides.
template <typename T> class CompletionAwaitable {
public:
    using Start = std::function<void(OutcomeHandler<T> completion)>;

    CompletionAwaitable(std::shared_ptr<MainThreadChannel> channel, Start start)
        : m_channel(std::move(channel)), m_start(std::move(start))
    {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        // The awaitable lives in the suspended coroutine's frame until the job resumes it, so
        // the job may write the outcome into it.
        m_start([channel = m_channel, this, waiting](Outcome<T> outcome) {
            channel->post([this, waiting, outcome = std::move(outcome)]() mutable {
                m_outcome.emplace(std::move(outcome));
                waiting.resume();
            });
        });
    }

    Outcome<T> await_resume() { return std::move(*m_outcome); }

private:
    std::shared_ptr<MainThreadChannel> m_channel;
    Start m_start;
    std::optional<Outcome<T>> m_outcome;
};

template <typename T>
CompletionAwaitable<T> completionOf(std::shared_ptr<MainThreadChannel> channel,
                                    typename CompletionAwaitable<T>::Start start)
{
    return CompletionAwaitable<T>(std::move(channel), std::move(start));
}

} // namespace tollin
