// The permission sheet over a plain window, answering a real agent: the scripted agent on the
// official SDK asks through `session/request_permission`, the session model queues the asks,
// and what the test presses in the sheet is what the agent receives.
#include "ClickInPlace.h"
#include "PermissionPresenter.h"
#include "ScriptedAgent.h"
#include "SessionModel.h"
#include "TemporaryFolder.h"

#include <QBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>

namespace tollin {
namespace {

using namespace std::chrono_literals;
using State = SessionModel::State;
using test::answer;
using test::outcomeOf;
using test::permission;

JSONValue stopping(const char* reason, JSONValue::Array steps = {})
{
    return answer(JSONValue::object({{"stopReason", reason}}), std::move(steps));
}

JSONValue play(JSONValue::Array prompts)
{
    JSONValue initialize =
        JSONValue::object({{"protocolVersion", 1}, {"agentCapabilities", JSONValue::object({})}});
    JSONValue::Object answers{
        {"session/new", JSONValue::array({answer(JSONValue::object({{"sessionId", "s1"}}))})},
        {"session/prompt", JSONValue(std::move(prompts))}};
    return JSONValue::object({{"initialize", std::move(initialize)},
                              {"answers", JSONValue(std::move(answers))},
                              {"authRequired", false}});
}

bool until(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 15000);
}

// One conversation on the scripted agent, its sheet over a plain window; without `presents`, no
// sheet until the test makes a presenter of its own.
struct Conversation {
    explicit Conversation(const JSONValue& scenario, bool presents = true)
        : script(scenario),
          model(script.harness("Scripted"), [environment = script.environment()](auto done) {
              done(Outcome<SessionModel::Environment>::success(environment));
          })
    {
        window.resize(700, 500);
        window.show();
        if (presents)
            presenter = new PermissionPresenter(&model, &window, 100ms);
        model.setStartsInAuto(false);
        model.start({project.path()}, {}, std::nullopt);
        EXPECT_TRUE(until([&] { return model.state().is() == State::Case::idle; }));
    }

    ~Conversation()
    {
        std::shared_ptr<AgentProcess> process = model.process();
        model.close();
        if (process)
            process->waitForExit();
        QTest::qWait(100);
    }

    // The sheet once it shows the tool call.
    PermissionSheet* shows(const std::string& toolCallId)
    {
        const bool shown = until([&] {
            PermissionSheet* sheet = presenter->sheet();
            return sheet && sheet->isVisible() &&
                   sheet->request().toolCall.toolCallId == toolCallId;
        });
        EXPECT_TRUE(shown) << toolCallId;
        return shown ? presenter->sheet() : nullptr;
    }

    std::vector<std::string> replies() const
    {
        std::vector<std::string> outcomes;
        for (const JSONValue& reply : script.replies())
            outcomes.push_back(outcomeOf(reply));
        return outcomes;
    }

    bool hasReplies(std::size_t count)
    {
        return until([&] { return script.replies().size() >= count; });
    }

    test::AgentScript script;
    test::TemporaryFolder project;
    SessionModel model;
    QWidget window;
    PermissionPresenter* presenter = nullptr;
};

QPushButton* button(PermissionSheet& sheet, const std::string& optionId)
{
    for (QPushButton* b : sheet.buttons())
        if (b->objectName().toStdString() == optionId)
            return b;
    ADD_FAILURE() << "no button " << optionId;
    return nullptr;
}

// The agent hears the option clicked; the next ask comes up in the same sheet, and closing the
// window answers it cancelled.
TEST(PermissionPresenterPeer, TheAgentReceivesWhatIsClickedAndCancelledOnClose)
{
    Conversation conversation(
        play({stopping("end_turn", {permission("t1", false), permission("t2", false),
                                    JSONValue::object({{"awaitRequests", true}})})}));
    conversation.model.send("go");
    // The two requests may reach the session either way round; the sheet shows the first.
    ASSERT_TRUE(until([&] { return conversation.presenter->sheet(); }));
    PermissionSheet* sheet = conversation.presenter->sheet();
    const std::string first = sheet->request().toolCall.toolCallId;
    const std::string second = first == "t1" ? "t2" : "t1";
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &conversation.window);
    EXPECT_EQ(sheet->buttons().size(), 2u);
    // Both asks are queued well before this.
    QTest::qWait(1500);
    ASSERT_TRUE(test::clickOnceInPlace(button(*sheet, "reject-" + first)));
    ASSERT_TRUE(conversation.hasReplies(1));
    EXPECT_EQ(conversation.replies(), std::vector<std::string>{"reject-" + first});

    EXPECT_EQ(conversation.shows(second), sheet);
    conversation.window.close();
    EXPECT_FALSE(conversation.presenter->sheet());
    ASSERT_TRUE(conversation.hasReplies(2));
    EXPECT_EQ(conversation.replies(), (std::vector<std::string>{"reject-" + first, "cancelled"}));
    EXPECT_TRUE(until([&] { return conversation.model.state().is() == State::Case::ended; }));
}

// Closing the sheet's own window answers the ask it shows, cancelled; the next ask comes up
// in a sheet the person can see, not in the one that was closed.
TEST(PermissionPresenterPeer, ClosingTheSheetShowsTheNextAsk)
{
    Conversation conversation(
        play({stopping("end_turn", {permission("t1", false), permission("t2", false),
                                    JSONValue::object({{"awaitRequests", true}})})}));
    conversation.model.send("go");
    ASSERT_TRUE(until([&] { return conversation.presenter->sheet(); }));
    const std::string first = conversation.presenter->sheet()->request().toolCall.toolCallId;
    const std::string second = first == "t1" ? "t2" : "t1";
    // Both asks are queued well before this.
    QTest::qWait(1500);
    conversation.presenter->sheet()->close();
    ASSERT_TRUE(conversation.hasReplies(1));
    EXPECT_EQ(conversation.replies(), std::vector<std::string>{"cancelled"});

    PermissionSheet* sheet = conversation.shows(second);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(test::clickOnceInPlace(button(*sheet, "allow-" + second)));
    ASSERT_TRUE(conversation.hasReplies(2));
    EXPECT_EQ(conversation.replies(), (std::vector<std::string>{"cancelled", "allow-" + second}));
    EXPECT_TRUE(until([&] { return conversation.model.state().is() == State::Case::ended; }));
}

// Stopping the turn answers its ask once, through the session; the sheet goes without a word of
// its own, so the next ask is the person's to answer.
TEST(PermissionPresenterPeer, ASheetWithdrawnByTheSessionAnswersNothing)
{
    Conversation conversation(
        play({stopping("cancelled",
                       {permission("t1", false), JSONValue::object({{"waitForCancel", true}})}),
              stopping("end_turn", {permission("t2", true)})}));
    conversation.model.send("go");
    ASSERT_TRUE(conversation.shows("t1"));
    conversation.model.cancel();
    EXPECT_FALSE(conversation.presenter->sheet());
    ASSERT_TRUE(conversation.hasReplies(1));
    ASSERT_TRUE(until([&] { return conversation.model.state().is() == State::Case::ended; }));

    conversation.model.send("again");
    PermissionSheet* sheet = conversation.shows("t2");
    ASSERT_TRUE(sheet);
    QTest::qWait(300);
    EXPECT_EQ(conversation.script.replies().size(), 1u);
    // Return, once armed, gives the agent the allow-once answer.
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    ASSERT_TRUE(until([&] { return sheet->armed(); }));
    QTest::keyClick(sheet, Qt::Key_Return);
    ASSERT_TRUE(conversation.hasReplies(2));
    EXPECT_EQ(conversation.replies(), (std::vector<std::string>{"cancelled", "allow-t2"}));
    EXPECT_TRUE(until([&] { return conversation.model.state().is() == State::Case::ended; }));
}

// The ask's end comes from elsewhere while its sheet is up: the agent dies, or the conversation
// is closed. The sheet goes without answering, nothing is answered twice, and the conversation
// opened again shows no sheet until its agent asks.
TEST(PermissionPresenterPeer, TheSheetGoesWhenTheAgentDiesOrTheConversationCloses)
{
    for (const bool agentDies : {true, false}) {
        SCOPED_TRACE(agentDies ? "the agent dies" : "the conversation is closed");
        JSONValue::Array steps{permission("t1", false)};
        if (agentDies) {
            steps.push_back(JSONValue::object({{"sleep", 1500}}));
            steps.push_back(JSONValue::object({{"exit", 1}}));
        } else {
            steps.push_back(JSONValue::object({{"awaitRequests", true}}));
        }
        Conversation conversation(play({stopping("end_turn", std::move(steps))}));
        conversation.model.send("go");
        ASSERT_TRUE(conversation.shows("t1"));
        if (agentDies) {
            ASSERT_TRUE(
                until([&] { return conversation.model.state().is() == State::Case::failed; }));
        } else {
            conversation.model.close();
            EXPECT_EQ(conversation.model.state(), State::idle());
        }
        EXPECT_FALSE(conversation.presenter->sheet());
        QTest::qWait(300);
        EXPECT_LE(conversation.script.replies().size(), 1u);
        for (const std::string& reply : conversation.replies())
            EXPECT_EQ(reply, "cancelled");

        conversation.model.start({conversation.project.path()}, {}, std::nullopt);
        ASSERT_TRUE(until([&] { return conversation.model.state().is() == State::Case::idle; }));
        EXPECT_FALSE(conversation.presenter->sheet());
        EXPECT_FALSE(conversation.model.state().request());
    }
}

// The person turns to a conversation whose agent asked while another one was shown. The shell
// makes the conversation's pane without a parent and then puts it into the window's column, which
// a full-window page (the settings) may hide: either way the sheet comes up over that window and
// holds it until answered, not loose on the screen, where the window would cover it and the agent
// would wait with nothing in sight.
TEST(PermissionPresenterPeer, ASheetForAConversationTurnedToStandsOverTheWindow)
{
    for (const bool columnHidden : {false, true}) {
        SCOPED_TRACE(columnHidden ? "behind a full-window page" : "in the column shown");
        Conversation conversation(play({stopping("end_turn", {permission("t1", true)})}), false);
        auto* layout = new QVBoxLayout(&conversation.window);
        auto* column = new QWidget(&conversation.window);
        column->setLayout(new QVBoxLayout);
        column->setVisible(!columnHidden);
        layout->addWidget(column, 1);
        auto* behind = new QPushButton("Behind", &conversation.window);
        layout->addWidget(behind);
        int pressed = 0;
        QObject::connect(behind, &QPushButton::clicked, [&] { ++pressed; });
        conversation.model.send("go");
        ASSERT_TRUE(until([&] { return conversation.model.state().request(); }));

        // As the shell shows a screen: made on its own, then placed in the window's column.
        auto* pane = new QWidget;
        auto* presenter = new PermissionPresenter(&conversation.model, pane, 100ms);
        pane->setParent(column);
        static_cast<QVBoxLayout*>(column->layout())->insertWidget(0, pane, 1);
        ASSERT_TRUE(until([&] { return presenter->sheet() && presenter->sheet()->isVisible(); }));
        PermissionSheet* sheet = presenter->sheet();
        ASSERT_TRUE(sheet->windowHandle());
        EXPECT_EQ(sheet->windowHandle()->transientParent(), conversation.window.windowHandle());
        // The window waits for the answer: a click on it does nothing.
        QTest::mouseClick(conversation.window.windowHandle(), Qt::LeftButton, {},
                          behind->mapTo(&conversation.window, behind->rect().center()));
        EXPECT_EQ(pressed, 0);

        ASSERT_TRUE(test::clickOnceInPlace(button(*sheet, "allow-t1")));
        ASSERT_TRUE(conversation.hasReplies(1));
        EXPECT_EQ(conversation.replies(), std::vector<std::string>{"allow-t1"});
        EXPECT_TRUE(until([&] { return conversation.model.state().is() == State::Case::ended; }));
        EXPECT_FALSE(presenter->sheet());
    }
}

} // namespace
} // namespace tollin
