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
QCoro::Task<> request(std::shared_ptr<MainThreadChannel> channel, int updates, bool fails,
                      int& folded, Resumed& resumed)
{
    auto reply = completionOf<int>(channel, [channel, updates, fails, &folded](auto done) {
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
        int folded = 0;
        Resumed resumed;
        request(channel, c.updates, c.fails, folded, resumed);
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

} // namespace
} // namespace tollin
