#include "ResumeGuard.h"

#include "CompletionAwaitable.h"
#include "QtTestSupport.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tollin {
namespace {

// A model in miniature: one coroutine that awaits a reply and then writes its state, guarded as
// every model's coroutines are.
class Model : public QObject {
    Q_OBJECT
public:
    explicit Model(std::shared_ptr<MainThreadChannel> channel) : m_channel(std::move(channel)) {}

    std::uint64_t generation() const { return m_generation; }
    void startOver() { ++m_generation; }
    const std::string& state() const { return m_state; }

    // Hands the reply's completion to the test, which answers it from a core thread.
    QCoro::Task<> load(std::promise<OutcomeHandler<std::string>>& reply, bool& resumed)
    {
        ResumeGuard guard(this);
        auto answer = completionOf<std::string>(
            this, m_channel, [&reply](auto done) { reply.set_value(std::move(done)); });
        Outcome<std::string> outcome = co_await answer;
        resumed = true;
        if (!guard)
            co_return;
        m_state = outcome.value();
    }

private:
    std::shared_ptr<MainThreadChannel> m_channel;
    std::uint64_t m_generation = 0;
    std::string m_state = "empty";
};

// A reply that arrives after its model started over resumes the coroutine, on the main thread,
// and changes nothing. A model destroyed first ends the wait itself, and the late reply is
// dropped.
TEST(ResumeGuard, DropsTheResumptionOfASupersededOrDestroyedModel)
{
    test::application();
    enum class Meanwhile { nothing, startedOver, destroyed };
    struct Case {
        Meanwhile meanwhile;
        std::string state;
    };
    for (Case c : {Case{Meanwhile::nothing, "loaded"}, Case{Meanwhile::startedOver, "empty"},
                   Case{Meanwhile::destroyed, ""}}) {
        SCOPED_TRACE(static_cast<int>(c.meanwhile));
        auto channel = MainThreadChannel::create();
        auto* model = new Model(channel);
        QPointer<Model> watched(model);
        std::promise<OutcomeHandler<std::string>> reply;
        auto completion = reply.get_future();
        bool resumed = false;
        model->load(reply, resumed);

        if (c.meanwhile == Meanwhile::startedOver)
            model->startOver();
        if (c.meanwhile == Meanwhile::destroyed)
            delete model;
        std::thread([done = completion.get()] {
            done(Outcome<std::string>::success("loaded"));
        }).join();

        ASSERT_TRUE(test::processEventsUntil([&] { return resumed; }));
        if (c.meanwhile == Meanwhile::destroyed) {
            EXPECT_FALSE(watched);
        } else {
            EXPECT_EQ(model->state(), c.state);
            delete model;
        }
    }
}

} // namespace
} // namespace tollin

#include "ResumeGuardTest.moc"
