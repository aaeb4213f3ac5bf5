// A whole conversation typed into the pane, with the scripted agent on the official SDK.
#include "ClickInPlace.h"
#include "Composer.h"
#include "ConversationView.h"
#include "DemoTranscript.h"
#include "PendingMessages.h"
#include "ScriptedAgent.h"
#include "ShellState.h"
#include "SignInCard.h"
#include "TemporaryFolder.h"
#include "TintedLabel.h"
#include "ToolRowView.h"
#include "TranscriptView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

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

// A new session whose prompts the agent answers "end_turn" after the steps.
JSONValue turns(JSONValue::Array steps)
{
    return test::scenario(
        {{"session/new", JSONValue::array({answer(JSONValue::object({{"sessionId", "s1"}}))})},
         {"session/prompt",
          JSONValue::array(
              {answer(JSONValue::object({{"stopReason", "end_turn"}}), std::move(steps))})}});
}

// The session model on the scripted agent, with settings of its own, and the pane over it shown
// at a fixed size.
struct Pane {
    explicit Pane(const JSONValue& scenario, ConversationView::Context context = {})
        : script(scenario),
          session(script.harness("Scripted"), [environment = script.environment()](auto done) {
              done(Outcome<SessionModel::Environment>::success(environment));
          })
    {
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
        session.setStartsInAuto(false);
        view = std::make_unique<ConversationView>(&session, &shell, std::move(context));
        view->resize(900, 700);
        view->show();
    }
    ~Pane()
    {
        std::shared_ptr<AgentProcess> process = session.process();
        view.reset();
        session.close();
        if (process)
            process->waitForExit();
        processEventsUntil([] { return false; }, 100);
    }

    test::AgentScript script;
    test::TemporaryFolder project;
    test::TemporaryFolder config;
    SessionModel session;
    ShellState shell;
    std::unique_ptr<ConversationView> view;
};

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
    std::vector<std::vector<TranscriptItem>> saves; // outlives the pane, which saves on closing
    ConversationView::Context context;
    context.title = "Schedule";
    context.project = QString("Vision");
    Pane pane(turns({textUpdate("Looking at the schedule. "), toolCall, plan,
                     textUpdate("The rate drops too early.")}),
              context);
    SessionModel& session = pane.session;
    session.onSave = [&](const std::vector<TranscriptItem>& items) { saves.push_back(items); };
    ConversationView* view = pane.view.get();
    QApplication::setActiveWindow(view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));

    session.start({pane.project.path()}, {}, std::nullopt);
    ASSERT_TRUE(processEventsUntil(
        [&] { return session.state().is() == State::Case::idle && session.canSend(); }));
    Composer* composer = view->composer();
    composer->editor()->setFocus();
    QTest::keyClicks(composer->editor(), "Why does the loss jump?");
    QTest::keyClick(composer->editor(), Qt::Key_Return);
    EXPECT_EQ(composer->text(), "");

    ASSERT_TRUE(processEventsUntil([&] {
        return !pane.script.received("session/prompt").empty() && !session.isWorking() &&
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
    const JSONValue prompt = pane.script.received("session/prompt").front();
    EXPECT_NE(prompt.serialized().find("Why does the loss jump?"), std::string::npos);
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(saves.back(), items);
}

// The pane hands the table the first item each announcement names, so that a chunk redraws its
// own row only. Whatever arrives between two frames (chunks into two items, a tool call changed
// behind a newer message, the turn's end, a whole new transcript) must leave the rows that
// comparing every row gives.
TEST(ConversationViewPeer, StreamedChangesLeaveTheRowsAFullComparisonGives)
{
    auto tool = [](const char* kind, const char* status) {
        return update({{"sessionUpdate", kind},
                       {"toolCallId", "t1"},
                       {"title", "Read notes.md"},
                       {"status", status}});
    };
    JSONValue::Array steps{JSONValue::object({{"sleep", 300}}),   textUpdate("Reading. "),
                           tool("tool_call", "in_progress"),      textUpdate("Found "),
                           JSONValue::object({{"sleep", 1000}}),  textUpdate("it. "),
                           JSONValue::object({{"sleep", 1000}}),  textUpdate("Still. "),
                           tool("tool_call_update", "completed"), textUpdate("Done."),
                           JSONValue::object({{"sleep", 500}})};
    Pane pane(turns(std::move(steps)));
    SessionModel& session = pane.session;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.view.get()));
    TranscriptTableController& table = pane.view->transcript()->table();

    // Checked after every frame the table applies, once no hand-over waits (the table takes a
    // waiting hand-over's activity at once).
    std::vector<std::size_t> rebuilt; // rows built anew by each applied frame
    int seen = table.applies();
    bool unchecked = false;
    auto check = [&] {
        if (table.applies() != seen) {
            seen = table.applies();
            rebuilt.push_back(table.lastRebuiltRows());
            unchecked = true;
        }
        if (!unchecked || table.hasPending())
            return;
        unchecked = false;
        const auto full =
            TranscriptRow::rows(table.items(), table.expandedRuns(), table.activity());
        const auto [shown, whole] =
            std::mismatch(table.rows().begin(), table.rows().end(), full.begin(), full.end());
        EXPECT_TRUE(shown == table.rows().end() && whole == full.end())
            << "frame " << seen << ": rows differ from row " << shown - table.rows().begin();
    };
    auto runUntil = [&](const std::function<bool()>& done) {
        return processEventsUntil([&] {
            check();
            return done();
        });
    };
    auto settled = [&] {
        return !table.hasPending() && table.items() == session.transcript().items();
    };

    session.start({pane.project.path()}, DemoTranscript::items(300, 7), std::nullopt);
    ASSERT_TRUE(runUntil([&] { return session.canSend() && settled(); }));
    const std::size_t stored = table.rows().size();
    rebuilt.clear();

    session.send("go");
    ASSERT_TRUE(runUntil([&] { return !pane.script.received("session/prompt").empty(); }));
    for (int batch = 0; batch < 3; ++batch) { // each batch arrives while the thread sleeps
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        processEventsUntil(
            [&] {
                check();
                return false;
            },
            200);
    }
    ASSERT_TRUE(runUntil([&] { return session.state().is() == State::Case::ended && settled(); }));
    // Streamed frames built their own rows, not the stored ones again.
    ASSERT_FALSE(rebuilt.empty());
    EXPECT_LT(*std::min_element(rebuilt.begin(), rebuilt.end()), 4u);
    EXPECT_GT(table.rows().size(), stored);

    // A whole transcript in place of the shown one and a sent message within one frame: no hint
    // survives the reload. Only an early item differs, as when a stored session is read again,
    // so the hint of the message would pass for true.
    std::vector<TranscriptItem> replaced = session.transcript().items().copy();
    replaced[10] = TranscriptItem("other-10", TranscriptItem::User{"Read again."}, 0);
    session.preview(session.configOptions(), std::move(replaced));
    const std::size_t reloaded = session.transcript().items().size();
    session.send("again");
    EXPECT_EQ(session.transcript().items().size(), reloaded + 1);
    EXPECT_TRUE(table.hasPending());
    ASSERT_TRUE(runUntil(settled));
    EXPECT_FALSE(unchecked);
    EXPECT_EQ(table.lastRebuiltRows(), table.rows().size());

    ASSERT_TRUE(runUntil([&] {
        return pane.script.received("session/prompt").size() == 2 &&
               session.state().is() == State::Case::ended && settled();
    }));
    check();
}

// An agent that dies in its turn sends nothing more, so the follow-ups held for that turn's end
// go back into the draft, after what the person had begun there: left in the waiting rows, they
// could only be withdrawn, and closing the conversation dropped them. The same holds for a pane
// made after the failure, as when the person comes back to the conversation.
TEST(ConversationViewPeer, FollowUpsHeldForATurnTheAgentDiesInGoBackToTheDraft)
{
    for (const bool onScreen : {true, false}) {
        SCOPED_TRACE(onScreen ? "pane on screen" : "pane made again after the failure");
        const JSONValue::Array dies{JSONValue::object({{"sleep", 1500}}),
                                    JSONValue::object({{"exit", 3}})};
        Pane pane(test::scenario(
            {{"session/new", JSONValue::array({answer(JSONValue::object({{"sessionId", "s1"}}))})},
             {"session/prompt",
              JSONValue::array({answer(JSONValue::object({{"stopReason", "end_turn"}}), dies)})}}));
        SessionModel& session = pane.session;
        session.start({pane.project.path()}, {}, std::nullopt);
        ASSERT_TRUE(processEventsUntil(
            [&] { return session.state().is() == State::Case::idle && session.canSend(); }));
        ASSERT_FALSE(session.steers());
        pane.view->composer()->setText("Why does the loss jump?");
        pane.view->send();
        ASSERT_TRUE(processEventsUntil([&] {
            return !pane.script.received("session/prompt").empty() && session.isWorking();
        }));
        for (const char* text : {"Then lower the rate.", "And rerun it."}) {
            pane.view->composer()->setText(text);
            pane.view->send();
        }
        ASSERT_EQ(session.pending(),
                  (std::vector<std::string>{"Then lower the rate.", "And rerun it."}));
        pane.view->composer()->setText("Half typed");
        if (!onScreen)
            pane.view.reset();

        ASSERT_TRUE(
            processEventsUntil([&] { return session.state().is() == State::Case::failed; }));
        if (!onScreen) {
            ConversationView::Context context;
            context.draft = "Half typed";
            pane.view = std::make_unique<ConversationView>(&session, &pane.shell, context);
        }
        EXPECT_EQ(pane.view->composer()->text().toStdString(),
                  "Half typed\n\nThen lower the rate.\n\nAnd rerun it.");
        EXPECT_TRUE(session.pending().empty());
        EXPECT_TRUE(pane.view->composer()->pendingList()->messages().empty());
    }
}

// Stop, then at once the message meant instead: the agent's turn is still winding down, so the
// message waits for it, and a stopped turn sends nothing it held. With no turn left to end and no
// Stop button to take it back, it went out only after whatever the person sent next, or never;
// it comes back into the draft instead, ready to send. An agent that steers is not handed it
// either: one that said it took it into the turn it was ending lost it.
TEST(ConversationViewPeer, AMessageSentWhileAStopWindsDownGoesBackToTheDraft)
{
    const JSONValue::Array windsDown{JSONValue::object({{"waitForCancel", true}}),
                                     JSONValue::object({{"sleep", 3000}})};
    for (const bool steers : {false, true}) {
        SCOPED_TRACE(steers ? "an agent that steers" : "an agent that does not steer");
        JSONValue scenario = test::scenario(
            {{"session/new", JSONValue::array({answer(JSONValue::object({{"sessionId", "s1"}}))})},
             {"session/prompt", JSONValue::array({answer(
                                    JSONValue::object({{"stopReason", "cancelled"}}), windsDown)})},
             {"_session/steering",
              JSONValue::array({answer(JSONValue::object({{"outcome", "injected"}}))})}});
        if (steers)
            (*scenario.asObject())["initialize"] = JSONValue::object(
                {{"protocolVersion", 1},
                 {"agentCapabilities", JSONValue::object({})},
                 {"_meta",
                  JSONValue::object({{"steering", JSONValue::object({{"supported", true}})}})}});
        Pane pane(scenario);
        SessionModel& session = pane.session;
        session.start({pane.project.path()}, {}, std::nullopt);
        ASSERT_TRUE(processEventsUntil(
            [&] { return session.state().is() == State::Case::idle && session.canSend(); }));
        ASSERT_EQ(session.steers(), steers);
        Composer* composer = pane.view->composer();
        composer->setText("Tune the schedule.");
        pane.view->send();
        ASSERT_TRUE(processEventsUntil([&] {
            return !pane.script.received("session/prompt").empty() && session.isWorking();
        }));
        pane.view->stop();
        ASSERT_TRUE(
            processEventsUntil([&] { return !pane.script.received("session/cancel").empty(); }));
        ASSERT_TRUE(session.isWorking());
        composer->setText("Only the warmup, please.");
        pane.view->send();
        EXPECT_EQ(session.pending(), std::vector<std::string>{"Only the warmup, please."});

        ASSERT_TRUE(processEventsUntil([&] { return session.state().is() == State::Case::ended; }));
        EXPECT_EQ(*session.state().stopReason(), StopReason("cancelled"));
        EXPECT_EQ(composer->text().toStdString(), "Only the warmup, please.");
        EXPECT_TRUE(session.pending().empty());
        EXPECT_EQ(pane.script.received("session/prompt").size(), 1u);
        EXPECT_TRUE(pane.script.received("_session/steering").empty());
    }
}

// Stopped while a tool call runs, and never told how it ended: the person sees its row stop
// pulsing with the turn's end.
TEST(ConversationViewPeer, AToolCallLeftRunningByAStopStopsPulsing)
{
    const JSONValue::Array steps{update({{"sessionUpdate", "tool_call"},
                                         {"toolCallId", "t1"},
                                         {"title", "Run train.py"},
                                         {"kind", "execute"},
                                         {"status", "in_progress"}}),
                                 JSONValue::object({{"waitForCancel", true}})};
    Pane pane(test::scenario(
        {{"session/new", JSONValue::array({answer(JSONValue::object({{"sessionId", "s1"}}))})},
         {"session/prompt",
          JSONValue::array({answer(JSONValue::object({{"stopReason", "cancelled"}}), steps)})}}));
    SessionModel& session = pane.session;
    session.start({pane.project.path()}, {}, std::nullopt);
    ASSERT_TRUE(processEventsUntil(
        [&] { return session.state().is() == State::Case::idle && session.canSend(); }));
    TranscriptTableController& table = pane.view->transcript()->table();
    auto toolRow = [&]() -> ToolRowView* {
        for (std::size_t row = 0; row < table.rows().size(); ++row)
            if (table.rowID(row).starts_with("t1#"))
                return qobject_cast<ToolRowView*>(table.viewForRow(row));
        return nullptr;
    };
    pane.view->composer()->setText("Train it.");
    pane.view->send();
    ASSERT_TRUE(processEventsUntil([&] {
        ToolRowView* row = toolRow();
        return row && row->dot().state() == ToolStatusDot::State::live;
    }));
    pane.view->stop();
    ASSERT_TRUE(processEventsUntil([&] {
        return session.state().is() == State::Case::ended && !table.hasPending() &&
               table.items() == session.transcript().items();
    }));
    ToolRowView* row = toolRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->dot().state(), ToolStatusDot::State::none);
    EXPECT_EQ(row->accessibleName().toStdString(), "Run train.py");
}

// The sign-in card on an agent that wants a sign-in before its session opens. Its buttons are
// pressed one after the other before the agent answers: one sign-in goes out, for the first.
// The agent takes it but still refuses the session: the card comes back with the agent's words.
// The next sign-in opens the session and the card goes away.
TEST(ConversationViewPeer, SignInPressedTwiceSendsOneAndARefusalAfterItShowsOnTheCard)
{
    JSONValue scenario = test::scenario(
        {{"session/new",
          JSONValue::array(
              {JSONValue::object(
                   {{"error", JSONValue::object(
                                  {{"code", -32000}, {"message", "The token was not saved"}})}}),
               answer(JSONValue::object({{"sessionId", "s1"}}))})},
         {"authenticate",
          JSONValue::array({answer(nullptr, {JSONValue::object({{"sleep", 300}})})})}},
        true);
    (*scenario.asObject())["initialize"] = JSONValue::object(
        {{"protocolVersion", 1},
         {"authMethods",
          JSONValue::array(
              {JSONValue::object({{"id", "browser"}, {"name", "Sign in with the browser"}}),
               JSONValue::object({{"id", "key"}, {"name", "Use an API key"}})})}});
    Pane pane(scenario);
    SessionModel& session = pane.session;
    session.start({pane.project.path()}, {}, std::nullopt);
    ASSERT_TRUE(
        processEventsUntil([&] { return session.state().is() == State::Case::needsSignIn; }));
    QPointer<SignInCard> card = pane.view->signInCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->failureLine(), nullptr);
    ASSERT_EQ(card->buttons().size(), 2u);
    QPointer<QPushButton> second = card->buttons()[1];
    ASSERT_TRUE(test::clickOnceInPlace(card->buttons()[0]));
    if (second)
        QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_EQ(session.state(), State::starting());
    EXPECT_FALSE(card); // gone with the state it showed

    ASSERT_TRUE(
        processEventsUntil([&] { return session.state().is() == State::Case::needsSignIn; }));
    const std::vector<JSONValue> signIns = pane.script.received("authenticate");
    ASSERT_EQ(signIns.size(), 1u);
    EXPECT_EQ(*signIns[0].member("params")->member("methodId")->asString(), "browser");
    card = pane.view->signInCard();
    ASSERT_TRUE(card);
    ASSERT_NE(card->failureLine(), nullptr);
    EXPECT_EQ(card->failureLine()->text(), "The token was not saved");

    ASSERT_TRUE(test::clickOnceInPlace(card->buttons()[1]));
    ASSERT_TRUE(processEventsUntil([&] { return session.state().is() == State::Case::idle; }));
    EXPECT_EQ(pane.view->signInCard(), nullptr);
    EXPECT_EQ(pane.script.received("authenticate").size(), 2u);
}

// The agent refuses the session until the person signs in, then ends while its card is shown.
// The end and the press meet on the main thread, the end first: the press must not leave the
// pane starting for good on a request nobody will answer. It shows the failure with what the
// agent wrote, and opening the conversation again starts the agent afresh.
TEST(ConversationViewPeer, SignInPressedAfterTheAgentEndedShowsTheFailure)
{
    const JSONValue ends = JSONValue::object(
        {{"after", 50},
         {"then", JSONValue::object({{"exit", 3}, {"stderr", "login helper crashed"}})}});
    JSONValue scenario = test::scenario(
        {{"session/new",
          JSONValue::array({JSONValue::object(
              {{"steps", JSONValue::array({ends})},
               {"error",
                JSONValue::object({{"code", -32000}, {"message", "Authentication required"}})}})})},
         {"authenticate", JSONValue::array({answer(nullptr)})}});
    (*scenario.asObject())["initialize"] = JSONValue::object(
        {{"protocolVersion", 1},
         {"authMethods", JSONValue::array({JSONValue::object(
                             {{"id", "browser"}, {"name", "Sign in with the browser"}})})}});
    Pane pane(scenario);
    SessionModel& session = pane.session;
    session.start({pane.project.path()}, {}, std::nullopt);
    ASSERT_TRUE(
        processEventsUntil([&] { return session.state().is() == State::Case::needsSignIn; }));
    std::shared_ptr<AgentProcess> process = session.process();
    ASSERT_TRUE(process);
    ASSERT_TRUE(processEventsUntil([&] { return process->exitCode().has_value(); }));
    processEventsUntil([] { return false; }, 200); // the end reaches the main thread
    ASSERT_EQ(session.state().is(), State::Case::needsSignIn);

    QPointer<SignInCard> card = pane.view->signInCard();
    ASSERT_TRUE(card);
    ASSERT_EQ(card->buttons().size(), 1u);
    ASSERT_TRUE(test::clickOnceInPlace(card->buttons()[0]));
    ASSERT_TRUE(processEventsUntil([&] { return session.state().is() == State::Case::failed; }));
    EXPECT_EQ(session.state().failure()->message, "Scripted stopped. Its last output is below.");
    EXPECT_EQ(session.state().failure()->output, "login helper crashed");
    EXPECT_EQ(pane.view->signInCard(), nullptr);
    EXPECT_TRUE(session.restartsWhenShown());
    EXPECT_TRUE(pane.script.received("authenticate").empty());
}

} // namespace
} // namespace tollin
