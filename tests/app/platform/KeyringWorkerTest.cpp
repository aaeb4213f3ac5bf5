#include "KeyringWorker.h"

#include "FakeSecretService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

// Runs on a session bus that starts no service on demand (bare-session.conf): the keyring is
// missing, or a fake that never answers holds its name.

namespace tollin {
namespace {

using namespace std::chrono_literals;
using Kind = Keychain::Failure::Kind;

// Spins the main thread's event loop until the answer comes or the time is up, and notes the
// longest the loop went without turning: the window's freeze, were this the window.
struct Waiting {
    std::optional<KeyringWorker::Answer> answer;
    qint64 elapsed = 0;
    qint64 longestGap = 0;

    KeyringWorker::Done done()
    {
        return [this](const KeyringWorker::Answer& a) { answer = a; };
    }

    void wait(std::chrono::milliseconds atMost)
    {
        QElapsedTimer clock, gap;
        clock.start();
        gap.start();
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, gap.restart());
        });
        tick.start();
        while (!answer && clock.elapsed() < atMost.count())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        elapsed = clock.elapsed();
    }
};

TEST(KeyringWorker, NoSecretServiceIsAFailureAtOnce)
{
    for (const char* call : {"read", "save", "remove"}) {
        SCOPED_TRACE(call);
        KeyringWorker worker(10s);
        Waiting waiting;
        if (call == std::string("read"))
            worker.read("HF_TOKEN", waiting.done());
        else if (call == std::string("save"))
            worker.save("hf_x", "HF_TOKEN", "label", waiting.done());
        else
            worker.remove("HF_TOKEN", waiting.done());
        waiting.wait(10s);
        ASSERT_TRUE(waiting.answer);
        ASSERT_TRUE(waiting.answer->failure);
        EXPECT_EQ(waiting.answer->failure->kind(), Kind::refused);
        EXPECT_FALSE(waiting.answer->secret);
        EXPECT_LT(waiting.elapsed, 5000) << "a missing service is told at once, not at the limit";
    }
}

TEST(KeyringWorker, AServiceThatNeverAnswersEndsAtTheLimit)
{
    test::FakeSecretService fake;
    ASSERT_TRUE(fake.isServing());
    KeyringWorker worker(400ms);
    Waiting read, save;
    worker.read("HF_TOKEN", read.done());
    worker.save("hf_x", "HF_TOKEN", "label", save.done());
    read.wait(10s);
    save.wait(10s);
    for (Waiting* each : {&read, &save}) {
        ASSERT_TRUE(each->answer);
        ASSERT_TRUE(each->answer->failure);
        EXPECT_EQ(each->answer->failure->kind(), Kind::timedOut);
        EXPECT_STREQ(each->answer->failure->what(), "no answer within 400 ms");
        // A main thread that waited for the service would go the whole limit without turning;
        // a busy machine may still hold it up for a while between turns.
        EXPECT_LT(each->longestGap, 400) << "the main thread kept turning";
    }
    // The two ran one after the other, each for its whole limit.
    EXPECT_GE(read.elapsed + save.elapsed, 800);
    EXPECT_GT(fake.calls(), 0);
}

// A view that goes away takes its calls with it: the running one stops at once, the queued one
// never starts, and neither answers.
TEST(KeyringWorker, DestroyingTheWorkerEndsItsCalls)
{
    test::FakeSecretService fake;
    ASSERT_TRUE(fake.isServing());
    int answers = 0;
    auto worker = std::make_unique<KeyringWorker>(60s);
    worker->read("HF_TOKEN", [&](const KeyringWorker::Answer&) { ++answers; });
    worker->remove("HF_TOKEN", [&](const KeyringWorker::Answer&) { ++answers; });
    QElapsedTimer clock;
    clock.start();
    while (fake.calls() == 0 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_GT(fake.calls(), 0);

    worker.reset();
    clock.restart();
    EXPECT_TRUE(KeyringWorker::pool().waitForDone(5000));
    EXPECT_LT(clock.elapsed(), 2000) << "no call waits for its limit";
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 0);
}

} // namespace
} // namespace tollin
