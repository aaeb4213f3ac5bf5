#include "ChannelDelegate.h"

#include "QtTestSupport.h"
#include "TemporaryFolder.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace tollin {
namespace {

// A client is needed only as the argument the delegate is called with; `cat` plays its agent
// and is never spoken to.
class ChannelDelegateTest : public ::testing::Test {
protected:
    ChannelDelegateTest()
    {
        test::application();
        Harness harness{"Cat", "cat", {}, std::nullopt, std::nullopt, std::nullopt};
        process = AgentProcess::launch(harness, {{"PATH", "/usr/bin:/bin"}}, folder.path());
    }
    ~ChannelDelegateTest() override
    {
        process->terminate();
        process->waitForExit();
    }

    static SessionNotification update(const std::string& text)
    {
        return {"S", SessionUpdate::agentMessageChunk(
                         ContentChunk{ContentBlock::text(text), std::nullopt})};
    }

    test::TemporaryFolder folder;
    std::shared_ptr<AgentProcess> process;
    std::shared_ptr<MainThreadChannel> channel = MainThreadChannel::create();
};

// Updates and a permission request handed over on core threads reach the model on the main
// thread in the order the agent sent them.
TEST_F(ChannelDelegateTest, HandsUpdatesAndPermissionRequestsToTheMainThreadInOrder)
{
    QObject receiver;
    std::vector<std::string> seen;
    bool allOnMain = true;
    std::optional<PermissionOutcome> answered;
    auto delegate = std::make_shared<ChannelDelegate>(
        channel, &receiver,
        [&](const SessionNotification& notification) {
            allOnMain = allOnMain && QThread::currentThread() == qApp->thread();
            seen.push_back(notification.update.toJSON().serialized());
        },
        [&](const RequestPermissionParams& params, ACPClientDelegate::PermissionAnswer answer) {
            allOnMain = allOnMain && QThread::currentThread() == qApp->thread();
            seen.push_back("ask " + params.sessionId);
            answer(PermissionOutcome::selected("allow"));
        });
    auto client = ACPClient::create(process, delegate, false);

    std::thread([&] {
        for (int i = 0; i < 3; ++i)
            delegate->received(*client, update(std::to_string(i)));
        RequestPermissionParams params;
        params.sessionId = "S";
        delegate->requestsPermission(*client, params,
                                     [&](PermissionOutcome outcome) { answered = outcome; });
    }).join();

    ASSERT_TRUE(test::processEventsUntil([&] { return seen.size() == 4; }));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(seen[i], update(std::to_string(i)).update.toJSON().serialized());
    EXPECT_EQ(seen[3], "ask S");
    EXPECT_EQ(answered, PermissionOutcome::selected("allow"));
}

// Once the model is gone its handlers never run, and a permission request is answered as
// cancelled so that the agent is not left waiting.
TEST_F(ChannelDelegateTest, AnswersForAModelThatIsGone)
{
    auto* receiver = new QObject;
    int handled = 0;
    std::optional<PermissionOutcome> answered;
    auto delegate = std::make_shared<ChannelDelegate>(
        channel, receiver, [&](const SessionNotification&) { ++handled; },
        [&](const RequestPermissionParams&, ACPClientDelegate::PermissionAnswer) { ++handled; });
    auto client = ACPClient::create(process, delegate, false);

    delegate->received(*client, update("late"));
    delegate->requestsPermission(*client, RequestPermissionParams{},
                                 [&](PermissionOutcome outcome) { answered = outcome; });
    delete receiver;

    ASSERT_TRUE(test::processEventsUntil([&] { return answered.has_value(); }));
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(answered->isCancelled());
}

} // namespace
} // namespace tollin
