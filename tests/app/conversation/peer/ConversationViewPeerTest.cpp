// A whole conversation typed into the pane, with the scripted agent on the official SDK.
#include "ConversationView.h"
#include "ScriptedAgent.h"
#include "ShellState.h"
#include "TemporaryFolder.h"
#include "TranscriptView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

using State = SessionModel::State;
using test::answer;
using test::textUpdate;

bool processEventsUntil(const std::function<bool()>& done, int milliseconds = 15000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

JSONValue update(JSONValue::Object fields)
{
    return JSONValue::object({{"update", fields}});
}

TEST(ConversationViewPeer, TypeSendStreamToolCallAndPlanThenTheTurnEndsAndIsSaved)
{
    const JSONValue toolCall = update({{"sessionUpdate", "tool_call"},
                                       {"toolCallId", "t1"},
                                       {"title", "Read train.py"},
                                       {"kind", "read"},
                                       {"status", "completed"}});
    const JSONValue plan = update(
        {{"sessionUpdate", "plan"},
         {"entries",
          JSONValue::array({JSONValue::object(
              {{"content", "Lower the rate"}, {"priority", "high"}, {"status", "pending"}})})}});
    const JSONValue scenario = test::scenario(
        {{"session/new", JSONValue::array({answer(JSONValue::object({{"sessionId", "s1"}}))})},
         {"session/prompt",
          JSONValue::array({answer(JSONValue::object({{"stopReason", "end_turn"}}),
                                   {textUpdate("Looking at the schedule. "), toolCall, plan,
                                    textUpdate("The rate drops too early.")})})}});
    test::AgentScript script(scenario);
    test::TemporaryFolder project;
    test::TemporaryFolder config;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));

    SessionModel session(script.harness("Scripted"),
                         [environment = script.environment()](auto done) {
                             done(Outcome<SessionModel::Environment>::success(environment));
                         });
    session.setStartsInAuto(false);
    std::vector<std::vector<TranscriptItem>> saves;
    session.onSave = [&](const std::vector<TranscriptItem>& items) { saves.push_back(items); };
    ShellState shell;
    ConversationView::Context context;
    context.title = "Schedule";
    context.project = QString("Vision");
    auto view = std::make_unique<ConversationView>(&session, &shell, context);
    view->resize(900, 700);
    view->show();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));

    session.start({project.path()}, {}, std::nullopt);
    ASSERT_TRUE(processEventsUntil(
        [&] { return session.state().is() == State::Case::idle && session.canSend(); }));
    Composer* composer = view->composer();
    composer->editor()->setFocus();
    QTest::keyClicks(composer->editor(), "Why does the loss jump?");
    QTest::keyClick(composer->editor(), Qt::Key_Return);
    EXPECT_EQ(composer->text(), "");

    ASSERT_TRUE(processEventsUntil([&] {
        return !script.received("session/prompt").empty() && !session.isWorking() &&
               session.state().is() == State::Case::ended;
    }));
    EXPECT_EQ(*session.state().stopReason(), StopReason("end_turn"));
    EXPECT_EQ(view->statusDot()->state(), StatusDot::State::none);
    const auto& items = session.transcript().items();
    ASSERT_GE(items.size(), 3u);
    bool toolCallShown = false;
    bool planShown = false;
    std::string answerText;
    for (const TranscriptItem& item : items) {
        if (std::holds_alternative<TranscriptItem::Tool>(item.kind))
            toolCallShown = true;
        if (std::holds_alternative<TranscriptItem::Plan>(item.kind))
            planShown = true;
        if (auto* message = std::get_if<TranscriptItem::Agent>(&item.kind))
            answerText += message->text;
    }
    EXPECT_TRUE(toolCallShown);
    EXPECT_TRUE(planShown);
    EXPECT_NE(answerText.find("The rate drops too early."), std::string::npos);
    const JSONValue prompt = script.received("session/prompt").front();
    EXPECT_NE(prompt.serialized().find("Why does the loss jump?"), std::string::npos);
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(saves.back(), items);

    std::shared_ptr<AgentProcess> process = session.process();
    view.reset();
    session.close();
    if (process)
        process->waitForExit();
    processEventsUntil([] { return false; }, 100);
}

} // namespace
} // namespace tollin
