#include "Landing.h"

#include "QtTestSupport.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPromise>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tollin {
namespace {

// What one awaiting coroutine went through.
struct Seen {
    int resumptions = 0;
    std::optional<int> value;
    bool frameEnded = false;
};

// Marks the end of the coroutine's frame, whenever and however it comes.
struct FrameMark {
    Seen& seen;
    ~FrameMark() { seen.frameEnded = true; }
};

// Started and dropped at once, as the models start theirs.
QCoro::Task<> awaitLanding(QObject* owner, QFuture<int> future, Seen& seen)
{
    FrameMark mark{seen};
    Landing<int> landing = landed(owner, std::move(future));
    std::optional<int> value = co_await landing;
    ++seen.resumptions;
    seen.value = value;
}

void land(QPromise<int>& work, int value)
{
    work.addResult(value);
    work.finish();
}

void settle()
{
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

// The work's end and the owner's end can come in any order, before or after the event loop turns.
// Whatever the order, the coroutine resumes exactly once, and its frame ends: with the value when
// the owner outlives the landing, with nothing (at the owner's end) when it does not.
TEST(Landing, ResumesOnceWhicheverOfTheWorkAndTheOwnerEndsFirst)
{
    test::application();
    enum class Order {
        workEndsBeforeTheAwait,
        workEndsWhileAwaited,
        ownerEndsWhileAwaited,
        ownerEndsBetweenTheWorksEndAndItsReport,
        ownerEndsAfterTheLanding,
    };
    struct Case {
        Order order;
        std::optional<int> value;
    };
    for (const Case c :
         {Case{Order::workEndsBeforeTheAwait, 7}, Case{Order::workEndsWhileAwaited, 7},
          Case{Order::ownerEndsWhileAwaited, std::nullopt},
          Case{Order::ownerEndsBetweenTheWorksEndAndItsReport, std::nullopt},
          Case{Order::ownerEndsAfterTheLanding, 7}}) {
        SCOPED_TRACE(static_cast<int>(c.order));
        auto owner = std::make_unique<QObject>();
        QPromise<int> work;
        work.start();
        Seen seen;
        if (c.order == Order::workEndsBeforeTheAwait)
            land(work, 7);
        awaitLanding(owner.get(), work.future(), seen);
        // Never inside the call that started it, even when the work had already ended.
        EXPECT_EQ(seen.resumptions, 0);

        switch (c.order) {
        case Order::workEndsBeforeTheAwait:
            break;
        case Order::workEndsWhileAwaited:
            land(work, 7);
            break;
        case Order::ownerEndsWhileAwaited:
            owner.reset();
            EXPECT_TRUE(seen.frameEnded) << "the frame ends with the owner";
            land(work, 7);
            break;
        case Order::ownerEndsBetweenTheWorksEndAndItsReport:
            land(work, 7);
            owner.reset();
            EXPECT_TRUE(seen.frameEnded) << "the frame ends with the owner";
            break;
        case Order::ownerEndsAfterTheLanding:
            land(work, 7);
            ASSERT_TRUE(test::processEventsUntil([&] { return seen.resumptions > 0; }));
            owner.reset();
            break;
        }
        if (owner) {
            ASSERT_TRUE(test::processEventsUntil([&] { return seen.resumptions > 0; }));
        }
        settle();
        EXPECT_EQ(seen.resumptions, 1);
        EXPECT_EQ(seen.value, c.value);
        EXPECT_TRUE(seen.frameEnded);
    }
}

QCoro::Task<> awaitLandingThenEndOwner(std::unique_ptr<QObject>& owner, QFuture<int> future,
                                       Seen& seen)
{
    FrameMark mark{seen};
    Landing<int> landing = landed(owner.get(), std::move(future));
    std::optional<int> value = co_await landing;
    ++seen.resumptions;
    seen.value = value;
    // What the landing sets off may end its owner, as a palette that closes on its answer does.
    owner.reset();
}

// The owner ends inside the landing's own report: the report's watcher goes with it.
TEST(Landing, TheOwnerMayEndInWhatTheLandingSetsOff)
{
    test::application();
    auto owner = std::make_unique<QObject>();
    QPromise<int> work;
    work.start();
    Seen seen;
    awaitLandingThenEndOwner(owner, work.future(), seen);
    land(work, 7);
    ASSERT_TRUE(test::processEventsUntil([&] { return seen.resumptions > 0; }));
    settle();
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(seen.resumptions, 1);
    EXPECT_EQ(seen.value, 7);
    EXPECT_TRUE(seen.frameEnded);
}

// Work cancelled before it gave anything lands as nothing, rather than as a result that is not
// there.
TEST(Landing, CancelledWorkLandsAsNothing)
{
    test::application();
    QObject owner;
    QPromise<int> work;
    work.start();
    Seen seen;
    awaitLanding(&owner, work.future(), seen);
    work.future().cancel();
    work.finish();
    ASSERT_TRUE(test::processEventsUntil([&] { return seen.resumptions > 0; }));
    EXPECT_EQ(seen.value, std::nullopt);
    EXPECT_TRUE(seen.frameEnded);
}

} // namespace
} // namespace tollin
