#include "CompletionAwaitable.h"

#include "QtTestSupport.h"

#include <QCoro/QCoroTask>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tollin {
namespace {

// What the coroutine saw when it resumed.
struct Resumed {
    bool done = false;
    bool onMainThread = false;
    int foldedBefore = -1;
    std::optional<int> value;
    std::string error;
};

// A request whose reply comes from a "reader" thread that first hands over `updates` session
// updates through the same channel, as the ACP client's reader does.
QCoro::Task<> request(QObject* owner, std::shared_ptr<MainThreadChannel> channel, int updates,
                      bool fails, int& folded, Resumed& resumed)
{
    auto reply = completionOf<int>(owner, channel, [channel, updates, fails, &folded](auto done) {
        std::thread([=, &folded] {
            for (int i = 0; i < updates; ++i)
                channel->post([&folded] { ++folded; });
            if (fails)
                done(Outcome<int>::failure(
                    std::make_exception_ptr(std::runtime_error("agent exited"))));
            else
                done(Outcome<int>::success(42));
        }).detach();
    });
    Outcome<int> outcome = co_await reply;
    resumed.onMainThread = QThread::currentThread() == qApp->thread();
    resumed.foldedBefore = folded;
    if (outcome.succeeded())
        resumed.value = outcome.value();
    else
        try {
            std::rethrow_exception(outcome.error());
        } catch (const std::exception& error) {
            resumed.error = error.what();
        }
    resumed.done = true;
}

// Every update that the agent sent before its reply is folded before the awaiting coroutine
// resumes, and it resumes on the main thread with the outcome, a failure given and not thrown.
TEST(CompletionAwaitable, ResumesOnTheMainThreadAfterTheUpdatesThatCameBeforeTheReply)
{
    test::application();
    struct Case {
        int updates;
        bool fails;
    };
    for (Case c : {Case{0, false}, Case{300, false}, Case{300, true}}) {
        SCOPED_TRACE(testing::Message() << c.updates << " updates, fails " << c.fails);
        auto channel = MainThreadChannel::create();
        QObject owner;
        int folded = 0;
        Resumed resumed;
        request(&owner, channel, c.updates, c.fails, folded, resumed);
        EXPECT_FALSE(resumed.done); // never resumed on the caller's stack
        ASSERT_TRUE(test::processEventsUntil([&] { return resumed.done; }));
        EXPECT_TRUE(resumed.onMainThread);
        EXPECT_EQ(resumed.foldedBefore, c.updates);
        if (c.fails) {
            EXPECT_FALSE(resumed.value);
            EXPECT_EQ(resumed.error, "agent exited");
        } else {
            EXPECT_EQ(resumed.value, 42);
        }
    }
}

// What one coroutine awaiting a completion by hand went through.
struct Seen {
    int resumptions = 0;
    std::optional<int> value;
    bool ownerGone = false;
    bool frameEnded = false;
};

// Marks the end of the coroutine's frame, whenever and however it comes.
struct FrameMark {
    Seen& seen;
    ~FrameMark() { seen.frameEnded = true; }
};

// Started and dropped at once, as the models start theirs. The operation's completion is handed
// to `completion` for the test to call, or never.
QCoro::Task<> awaitCompletion(QObject* owner, std::shared_ptr<MainThreadChannel> channel,
                              std::optional<OutcomeHandler<int>>& completion, Seen& seen)
{
    FrameMark mark{seen};
    auto reply = completionOf<int>(owner, std::move(channel),
                                   [&completion](auto done) { completion = std::move(done); });
    Outcome<int> outcome = co_await reply;
    ++seen.resumptions;
    if (outcome.succeeded()) {
        seen.value = outcome.value();
    } else {
        try {
            std::rethrow_exception(outcome.error());
        } catch (const OwnerGone&) {
            seen.ownerGone = true;
        }
    }
}

// The completion, its drain and the owner's end can come in any order, or the completion not at
// all. Whatever the order, the coroutine resumes exactly once and its frame ends: with the value
// when the owner outlives the drain, with OwnerGone (inside the owner's end) when it does not.
TEST(CompletionAwaitable, ResumesOnceWhicheverOfTheCompletionAndTheOwnerEndsFirst)
{
    test::application();
    enum class Order {
        completedAndDrained,
        ownerEndsAfterTheDrain,
        ownerEndsWhileNothingCompletes,
        ownerEndsWithTheResumptionQueued,
        ownerEndsThenTheCompletionComes,
        completionDroppedUncalledThenOwnerEnds,
    };
    struct Case {
        Order order;
        std::optional<int> value;
    };
    for (const Case c :
         {Case{Order::completedAndDrained, 7}, Case{Order::ownerEndsAfterTheDrain, 7},
          Case{Order::ownerEndsWhileNothingCompletes, std::nullopt},
          Case{Order::ownerEndsWithTheResumptionQueued, std::nullopt},
          Case{Order::ownerEndsThenTheCompletionComes, std::nullopt},
          Case{Order::completionDroppedUncalledThenOwnerEnds, std::nullopt}}) {
        SCOPED_TRACE(static_cast<int>(c.order));
        auto channel = MainThreadChannel::create();
        auto owner = std::make_unique<QObject>();
        std::optional<OutcomeHandler<int>> completion;
        Seen seen;
        awaitCompletion(owner.get(), channel, completion, seen);
        ASSERT_TRUE(completion);
        EXPECT_EQ(seen.resumptions, 0);
        auto complete = [&] {
            // From a core thread, as the client calls it.
            std::thread([&] { (*completion)(Outcome<int>::success(7)); }).join();
        };
        auto ownerEnds = [&] {
            owner.reset();
            EXPECT_TRUE(seen.frameEnded) << "the frame ends with the owner";
        };

        switch (c.order) {
        case Order::completedAndDrained:
            complete();
            break;
        case Order::ownerEndsAfterTheDrain:
            complete();
            ASSERT_TRUE(test::processEventsUntil([&] { return seen.resumptions > 0; }));
            ownerEnds();
            break;
        case Order::ownerEndsWhileNothingCompletes:
            ownerEnds();
            break;
        case Order::ownerEndsWithTheResumptionQueued:
            complete();
            EXPECT_EQ(channel->pending(), 1u);
            ownerEnds();
            break;
        case Order::ownerEndsThenTheCompletionComes:
            ownerEnds();
            complete();
            break;
        case Order::completionDroppedUncalledThenOwnerEnds:
            completion.reset();
            ownerEnds();
            break;
        }
        if (owner) {
            ASSERT_TRUE(test::processEventsUntil([&] { return seen.resumptions > 0; }));
        }
        test::processEventsUntil([&] { return channel->pending() == 0; });
        EXPECT_EQ(channel->pending(), 0u);
        EXPECT_EQ(seen.resumptions, 1);
        EXPECT_EQ(seen.value, c.value);
        EXPECT_EQ(seen.ownerGone, !c.value.has_value());
        EXPECT_TRUE(seen.frameEnded);
    }
}

} // namespace
} // namespace tollin
