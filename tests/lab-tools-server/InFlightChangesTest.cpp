#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "InFlightChanges.h"

namespace tollin {
namespace {

using namespace std::chrono_literals;

// Calls start on threads of their own while the end of the input arrives on another: a change
// either counted before the end and is waited for, or is refused; none runs past the end.
TEST(InFlightChanges, TheEndWaitsForEveryChangeItDidNotRefuse)
{
    InFlightChanges changes;
    std::atomic<int> underWay = 0;
    std::atomic<int> refused = 0;
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            for (;;) {
                auto ticket = changes.begin();
                if (!ticket) {
                    ++refused;
                    return;
                }
                ++underWay;
                std::this_thread::sleep_for(1ms);
                --underWay;
            }
        });
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(changes.ending().isCancelled());
    EXPECT_TRUE(changes.end(5s));
    EXPECT_EQ(underWay, 0);
    EXPECT_TRUE(changes.ending().isCancelled());
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(refused, 8);
    EXPECT_FALSE(changes.begin());
}

TEST(InFlightChanges, TheEndGivesUpOnAChangeThatOutlastsTheLimit)
{
    InFlightChanges changes;
    auto stuck = changes.begin();
    ASSERT_TRUE(stuck);
    EXPECT_FALSE(changes.end(50ms));
    EXPECT_TRUE(changes.ending().isCancelled());
}

} // namespace
} // namespace tollin
