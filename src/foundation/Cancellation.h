#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>

namespace tollin {

// A flag that one thread raises to stop work that another thread does. Copies share the flag,
// so the worker and whoever may cancel it each hold a copy.
class CancelToken {
public:
    CancelToken() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const { m_flag->store(true); }
    bool isCancelled() const { return m_flag->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// How cancelled work ends. It is kept apart from every error of the work itself, so that callers
// can drop superseded work silently.
class CancelledError : public std::runtime_error {
public:
    CancelledError() : std::runtime_error("cancelled") {}
};

} // namespace tollin
