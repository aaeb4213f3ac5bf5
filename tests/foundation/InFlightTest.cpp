#include "InFlight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tollin {
namespace {

using namespace std::chrono_literals;

// The race of work starting on threads of its own while the close arrives on another: a piece
// of work either counted before the close and is waited for, or is refused; none runs past the
// close, bounded or not.
TEST(InFlight, TheCloseWaitsForAllTheWorkItDidNotRefuse)
{
    for (std::optional<std::chrono::milliseconds> limit :
         {std::optional(5000ms), std::optional<std::chrono::milliseconds>()}) {
        SCOPED_TRACE(limit ? "bounded" : "unbounded");
        InFlight work;
        std::atomic<int> underWay = 0;
        std::atomic<int> refused = 0;
        std::vector<std::thread> workers;
        for (int i = 0; i < 8; ++i) {
            workers.emplace_back([&] {
                for (;;) {
                    auto ticket = work.begin();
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
        EXPECT_FALSE(work.closing().isCancelled());
        EXPECT_TRUE(work.close(limit));
        EXPECT_EQ(underWay, 0);
        EXPECT_TRUE(work.closing().isCancelled());
        for (std::thread& worker : workers)
            worker.join();
        EXPECT_EQ(refused, 8);
        EXPECT_FALSE(work.begin());
    }
}

// The race of an end whose grace runs out with work still under way: the bounded close gives
// up, new work is refused all the same, the work left still counts when it ends after the close
// returned, and a later close waits for what is left.
TEST(InFlight, ABoundedCloseGivesUpOnWorkThatOutlastsTheLimit)
{
    InFlight work;
    auto stuck = work.begin();
    auto late = work.begin();
    ASSERT_TRUE(stuck && late);
    EXPECT_FALSE(work.close(50ms));
    EXPECT_TRUE(work.closing().isCancelled());
    EXPECT_FALSE(work.begin());
    stuck.reset();
    EXPECT_FALSE(work.close(0ms));
    std::thread ending([&] {
        std::this_thread::sleep_for(20ms);
        late.reset();
    });
    EXPECT_TRUE(work.close());
    ending.join();
    EXPECT_TRUE(work.close(0ms));
}

} // namespace
} // namespace tollin
