#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

namespace tollin {

// The result of an asynchronous operation: its value, or the error it failed with.
template <typename T> class Outcome {
public:
    static Outcome success(T value) { return Outcome(std::move(value), nullptr); }
    static Outcome failure(std::exception_ptr error) { return Outcome(std::nullopt, error); }
    // The exception being handled, as a failure.
    static Outcome currentFailure() { return failure(std::current_exception()); }

    bool succeeded() const { return !m_error; }
    std::exception_ptr error() const { return m_error; }
    // The value; throws the error.
    T& value()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return *m_value;
    }

private:
    Outcome(std::optional<T> value, std::exception_ptr error)
        : m_value(std::move(value)), m_error(error)
    {}

    std::optional<T> m_value;
    std::exception_ptr m_error;
};

// The text of an error for a log line or a message: what() of a standard exception.
inline std::string describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// The value of an operation that gives none.
using Nothing = std::monostate;

// Called exactly once with the outcome. (Not "Completion": that names the composer's token.)
template <typename T> using OutcomeHandler = std::function<void(Outcome<T>)>;

// Calls the completion on a thread of its own, for outcomes known before anything was waited
// for, so that a completion never runs on the thread of the caller that started the operation.
template <typename T> void completeLater(OutcomeHandler<T> completion, Outcome<T> outcome)
{
    std::thread([completion = std::move(completion), outcome = std::move(outcome)]() mutable {
        completion(std::move(outcome));
    }).detach();
}

// What the work returns, or what it throws, as an outcome.
template <typename T, typename Work> Outcome<T> outcomeOf(Work&& work)
{
    try {
        return Outcome<T>::success(work());
    } catch (...) {
        return Outcome<T>::currentFailure();
    }
}

// Runs blocking work on a thread of its own and hands on its outcome; when no thread can be
// started, the outcome is that failure, at once.
template <typename T, typename Work> void runOnAThread(Work work, OutcomeHandler<T> done)
{
    auto handler = std::make_shared<OutcomeHandler<T>>(std::move(done));
    try {
        std::thread([work = std::move(work), handler]() mutable {
            (*handler)(outcomeOf<T>(work));
        }).detach();
    } catch (const std::system_error&) {
        (*handler)(Outcome<T>::currentFailure());
    }
}

// Starts an operation with a completion and waits for it: the value, or the error thrown. For
// the tool and for tests; never on a thread that the completion needs.
template <typename T, typename Start> T waitFor(Start start)
{
    auto done = std::make_shared<std::promise<Outcome<T>>>();
    auto outcome = done->get_future();
    start(OutcomeHandler<T>([done](Outcome<T> o) { done->set_value(std::move(o)); }));
    return std::move(outcome.get().value());
}

} // namespace tollin
