#include "MainThreadChannel.h"

#include "LogCapture.h"
#include "QtTestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace tollin {
namespace {

struct Ran {
    int thread = 0;
    int sequence = 0;
    bool onMainThread = false;
};

// Several core threads post at once, as a reader thread and request threads of one client do:
// every job runs on the main thread, and each thread's jobs run in the order that thread posted
// them, also when they are posted while a drain is running.
TEST(MainThreadChannel, RunsEveryThreadsJobsOnTheMainThreadInPostingOrder)
{
    test::application();
    auto channel = MainThreadChannel::create();
    constexpr int threads = 4;
    constexpr int perThread = 500;
    std::vector<Ran> ran;
    std::atomic<int> started = 0;

    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            ++started;
            while (started < threads) {
            }
            for (int i = 0; i < perThread; ++i)
                channel->post([&ran, t, i] {
                    ran.push_back({t, i, QThread::currentThread() == qApp->thread()});
                });
        });
    }
    // Drains run while the threads still post.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return ran.size() == static_cast<size_t>(threads * perThread); }));
    for (auto& poster : posters)
        poster.join();
    test::processEventsUntil([] { return false; }, 50);

    ASSERT_EQ(ran.size(), static_cast<size_t>(threads * perThread));
    std::vector<int> next(threads, 0);
    for (const Ran& job : ran) {
        EXPECT_TRUE(job.onMainThread);
        EXPECT_EQ(job.sequence, next[job.thread]) << "thread " << job.thread;
        next[job.thread] = job.sequence + 1;
    }
    EXPECT_EQ(channel->pending(), 0u);
}

TEST(MainThreadChannel, AJobPostedByAJobRunsInTheSameDrainAfterTheOthers)
{
    auto channel = MainThreadChannel::create(); // drained by hand: no event loop involved
    std::vector<int> order;
    channel->post([&] {
        order.push_back(1);
        channel->post([&] { order.push_back(3); });
    });
    channel->post([&] { order.push_back(2); });
    channel->drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A job for after the drain waits behind every job queued, also those posted meanwhile, and
// what it posts itself runs before the next one of its kind.
TEST(MainThreadChannel, AfterDrainJobsRunOnceTheQueueIsEmpty)
{
    auto channel = MainThreadChannel::create();
    std::vector<int> order;
    channel->postAfterDrain([&] {
        order.push_back(4);
        channel->post([&] { order.push_back(5); });
    });
    channel->postAfterDrain([&] { order.push_back(6); });
    channel->post([&] {
        order.push_back(1);
        channel->post([&] { order.push_back(3); });
    });
    channel->post([&] { order.push_back(2); });
    EXPECT_EQ(channel->pending(), 4u);
    channel->drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(channel->pending(), 0u);
}

TEST(MainThreadChannel, AThrowingJobIsLoggedAndTheRestStillRun)
{
    test::LogCapture logs;
    auto channel = MainThreadChannel::create();
    std::vector<int> order;
    channel->post([&] { order.push_back(1); });
    channel->post([] { throw std::runtime_error("boom"); });
    channel->post([&] { order.push_back(2); });
    channel->drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(test::LogCapture::lines(),
              (std::vector<std::string>{"session: could not finish a queued call: boom"}));
}

// The application's event carries the channel: dropping every other reference before the loop
// runs still runs the job.
TEST(MainThreadChannel, OutlivesItsOwnersUntilItsJobsHaveRun)
{
    test::application();
    bool ran = false;
    {
        auto channel = MainThreadChannel::create();
        std::thread([channel, &ran] { channel->post([&ran] { ran = true; }); }).join();
    }
    EXPECT_TRUE(test::processEventsUntil([&] { return ran; }));
}

// Reader threads post as the application ends: a session's agent ends with it and its reader
// reports that. A post either lands while the application is whole or finds none; it never
// reaches an application half destroyed. Posting threads meet the end of several applications,
// and each post after an end is refused.
TEST(MainThreadChannel, PostsMeetingTheApplicationsEndNeverReachAGoneApplication)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int argc = 1;
            char name[] = "tollin-session-tests";
            char* argv[2] = {};
            argv[0] = name;
            for (int round = 0; round < 25; ++round) {
                auto* application = new QCoreApplication(argc, argv);
                std::atomic<int> posted = 0;
                std::atomic<bool> stop = false;
                std::vector<std::thread> posters;
                for (int i = 0; i < 16; ++i)
                    posters.emplace_back([&] {
                        while (!stop) {
                            // A fresh channel asks the application for a drain on every post.
                            MainThreadChannel::create()->post([] {});
                            ++posted;
                        }
                    });
                while (posted < 16 * (1 + round % 4))
                    std::this_thread::yield();
                delete application;
                stop = true;
                for (std::thread& poster : posters)
                    poster.join();
                if (postToApplication([] {}))
                    std::_Exit(2);
            }
            // A new application is found again, and what is posted to it runs there.
            auto* application = new QCoreApplication(argc, argv);
            bool ran = false;
            bool posted = false;
            std::thread([&] { posted = postToApplication([&] { ran = true; }); }).join();
            QCoreApplication::processEvents();
            delete application;
            std::_Exit(posted && ran ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tollin
