// The question card end to end: the scripted agent calls `ask_user` on the real tollin-tools that
// the workspace gave it, the card shows the question over a plain window, the test answers in
// the card, and the agent's tool result holds the answer.
#include "../Asks.h"
#include "ClickInPlace.h"
#include "GitSandbox.h"
#include "LogCapture.h"
#include "OpenAlex.h"
#include "QuestionCard.h"
#include "ScriptedAgent.h"
#include "StoreSQL.h"
#include "Workspace.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

namespace tollin {
namespace {

using namespace std::chrono_literals;
using State = SessionModel::State;
using test::answer;

// Drives one question from the agent's tool call to its tool result. A Workspace on a temporary
// store runs the scripted agent, Pane turns the session's open questions into a card, and the
// card's callbacks hand the answer back to the session. Whenever the session signals a change,
// Pane updates, replaces or drops its card. A database trigger makes the first write fail, so the
// same card must answer twice, and the trigger has to go before the second Return. NoSearch fills
// the workspace's paper search argument without reaching any service.
class NoSearch : public PaperSearch {
public:
    PaperPage search(const std::string&, const CancelToken&) const override
    {
        throw PaperSearchError(PaperSearchError::Kind::unreachable);
    }
    std::optional<Paper> paper(const std::string&, const CancelToken&) const override
    {
        return std::nullopt;
    }
};

// Events keep being processed during the wait, so signals and the agent's messages still arrive.
// Returns false if the time runs out.
bool until(const std::function<bool()>& done, int milliseconds = 60000)
{
    return QTest::qWaitFor(done, milliseconds);
}

// Joined into one text so that a failed wait can print it and the test can search it.
std::string logged()
{
    std::string text;
    for (const std::string& line : test::LogCapture::lines())
        text += line + "\n";
    return text;
}

// The card where the conversation pane puts it: shown while the session has open questions,
// kept for the same set, made anew for another.
struct Pane {
    explicit Pane(SessionModel* session) : session(session)
    {
        window.resize(640, 480);
        column = new QVBoxLayout(&window);
        QObject::connect(session, &SessionModel::questionsChanged, &window, [this] { follow(); });
        test::showActive(window);
        // Questions opened before the connection was made raise no signal here, so the first look
        // is taken by hand.
        follow();
    }

    // Dropping a card with another id falls through to the code below, so one call can both remove
    // the old card and make the new one.
    void follow()
    {
        const std::optional<AgentQuestions>& asked = session->questions();
        if (card && (!asked || card->asked().id != asked->id)) {
            // Deletion is deferred because this can run from inside the card's own answer
            // callback. The pointer is cleared at once, since QPointer turns null only when the
            // widget is really destroyed.
            card->deleteLater();
            card = nullptr;
        }
        if (!asked)
            return;
        if (card) {
            card->setAsked(*asked);
            return;
        }
        card = new QuestionCard(
            QString::fromStdString(session->harness().name), *asked,
            [s = session](const std::vector<Answer>& answers) { s->answerQuestions(answers); },
            [s = session] { s->dismissQuestions(); }, &window, 100ms);
        column->addWidget(card);
        card->show();
    }

    // Not owned: it must outlive the pane, as the card's callbacks hold the same pointer.
    SessionModel* session;
    QWidget window;
    QVBoxLayout* column;
    QPointer<QuestionCard> card;
};

// The answer is refused by the store once: the card stays as it was and answers again.
TEST(QuestionCardPeer, TheAgentReceivesTheAnswersGivenInTheCard)
{
    test::GitSandbox sandbox;
    test::TemporaryFolder folder;
    test::LogCapture log;
    const JSONValue ask = JSONValue::object(
        {{"questions",
          JSONValue::array({JSONValue::object(
              {{"question", "Which dataset?"},
               {"options", JSONValue::array({JSONValue::object({{"label", "CIFAR"}}),
                                             JSONValue::object({{"label", "MNIST"}})})}})})}});
    JSONValue turn = JSONValue::array(
        {answer(JSONValue::object({{"stopReason", "end_turn"}}),
                {JSONValue::object(
                    {{"mcp", JSONValue::object({{"tool", "ask_user"}, {"arguments", ask}})}})})});
    test::AgentScript script(JSONValue::object(
        {{"initialize", JSONValue::object({{"protocolVersion", 1},
                                           {"agentCapabilities", JSONValue::object({})}})},
         {"answers", JSONValue::object({{"session/new", JSONValue::array({answer(JSONValue::object(
                                                            {{"sessionId", "s1"}}))})},
                                        {"session/prompt", turn}})}}));

    // The test changes this file directly while the store is using it.
    const std::filesystem::path database = folder / "tollin.sqlite";
    auto store = std::make_shared<ProjectStore>(database);
    const Harness harness = script.harness("Scripted");
    Workspace workspace(
        store, {harness}, harness,
        [environment = script.environment()](auto done) {
            done(Outcome<SessionModel::Environment>::success(environment));
        },
        true, std::filesystem::path(TOLLIN_TOOLS_PATH), folder / "Runs", folder / "Projects",
        std::make_shared<NoSearch>(), std::make_shared<ManualClock>(1000));
    Conversation conversation = workspace.createProject("Lab", {sandbox.repository()});
    SessionModel* session = workspace.existingSession(conversation.id);
    ASSERT_TRUE(session);
    // The id arrives through the event loop, so the prompt waits until the agent has opened its
    // session.
    ASSERT_TRUE(until([&] { return session->sessionId().has_value(); })) << logged();

    Pane pane(session);
    session->send("Which data?");
    ASSERT_TRUE(until([&] { return pane.card && pane.card->isVisible(); })) << logged();
    // A plain pointer, kept to check later that the refusal did not replace the card.
    QuestionCard* card = pane.card;
    EXPECT_EQ(card->header()->text(), "Scripted asks");
    EXPECT_EQ(card->questionLabel()->text(), "Which dataset?");
    ASSERT_EQ(card->optionCards().size(), 2u);
    ASSERT_TRUE(test::clickOnceInPlace(card->optionCards()[1]));

    // The store refuses the answer: the set stays open and the card with it.
    test::executeSQL(database, "CREATE TRIGGER refuse BEFORE UPDATE ON question BEGIN "
                               "SELECT RAISE(ABORT, 'attempt to write a readonly database'); END;");
    ASSERT_TRUE(until([&] { return card->armed(); }, 5000));
    test::press(pane.window, Qt::Key_Return);
    // Checked without waiting: the write is tried and refused within the key press.
    EXPECT_NE(logged().find("could not answer questions"), std::string::npos) << logged();
    ASSERT_EQ(pane.card, card);
    EXPECT_TRUE(card->armed());
    EXPECT_EQ(card->answers(), (std::vector<Answer>{{{"MNIST"}, std::nullopt}}));

    test::executeSQL(database, "DROP TRIGGER refuse;");
    test::press(pane.window, Qt::Key_Return);
    EXPECT_FALSE(session->questions());
    ASSERT_TRUE(until([&] { return session->state().is() == State::Case::ended; })) << logged();
    // Already null although the widget's deletion may still be pending, because follow() clears
    // it.
    EXPECT_FALSE(pane.card);
    std::vector<JSONValue> results = script.received("_mcp/result");
    // One result, although Return was pressed twice: the refused attempt sent the agent nothing.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(*results[0].member("params")->member("text"),
              JSONValue("1. Which dataset?\n   Chose: MNIST"));
    workspace.closeAll();
}

} // namespace
} // namespace tollin
