#pragma once

#include <memory>

namespace tollin {

// Where the models take the current time from (seconds since 2001, as everywhere in the
// system), so that tests can move time by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;

    // The computer's clock.
    static std::shared_ptr<Clock> system();
};

// A clock that moves only when told to.
class ManualClock : public Clock {
public:
    explicit ManualClock(double start = 0) : m_now(start) {}

    double now() const override { return m_now; }
    void set(double seconds) { m_now = seconds; }
    void advance(double seconds) { m_now += seconds; }

private:
    double m_now;
};

} // namespace tollin
