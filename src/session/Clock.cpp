/*
 * Shares one stateless clock, built on first use, among all callers.
 */
#include "Clock.h"

#include "Time.h"

namespace tollin {

namespace {

class SystemClock : public Clock {
public:
    // Unqualified, now() would call itself without end.
    double now() const override { return tollin::now(); }
};

} // namespace

std::shared_ptr<Clock> Clock::system()
{
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace tollin
