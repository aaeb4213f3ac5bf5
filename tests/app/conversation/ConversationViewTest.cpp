#include "ConversationView.h"

#include "AgentFailure.h"
#include "ExperimentTree.h"
#include "FileSizeLimit.h"
#include "Grabs.h"
#include "Motion.h"
#include "PaneResizeHandle.h"
#include "PreferenceStore.h"
#include "Preferences.h"
#include "QuestionCard.h"
#include "SettingsStore.h"
#include "ShellState.h"
#include "SidePanel.h"
#include "SignInCard.h"
#include "SymbolButton.h"
#include "TemporaryFolder.h"
#include "Time.h"
#include "TintedLabel.h"
#include "TranscriptView.h"

#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace tollin {
namespace {

using State = SessionModel::State;
using Cards = ConversationView::Cards;

TEST(ConversationView, WhichCardShowsForEachState)
{
    const RequestPermissionParams ask{};
    struct Case {
        const char* name;
        State state;
        bool asks;
        Cards cards;
    };
    const Case cases[] = {
        {"idle", State::idle(), false, {false, false, false, true}},
        {"starting", State::starting(), false, {false, false, false, true}},
        {"running", State::running(), false, {false, false, false, true}},
        {"permission", State::waitingForPermission(ask), false, {false, false, false, true}},
        {"sign-in", State::needsSignIn({}), false, {false, true, false, true}},
        {"ended", State::ended(StopReason("end_turn")), false, {false, false, false, true}},
        {"failed", State::failed("gone", ""), false, {true, false, false, true}},
        {"question while running", State::running(), true, {false, false, true, false}},
        {"question while failed", State::failed("gone", ""), true, {true, false, true, false}},
        {"question at sign-in", State::needsSignIn({}), true, {false, true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConversationView::cardsFor(c.state, c.asks), c.cards);
    }
}

TEST(ConversationView, HeaderDotForEachState)
{
    using Dot = StatusDot::State;
    const std::pair<State, Dot> cases[] = {
        {State::idle(), Dot::none},
        {State::starting(), Dot::live},
        {State::running(), Dot::live},
        {State::waitingForPermission({}), Dot::live},
        {State::needsSignIn({}), Dot::none},
        {State::ended(StopReason("end_turn")), Dot::none},
        {State::failed("gone", ""), Dot::failed},
    };
    for (const auto& [state, dot] : cases)
        EXPECT_EQ(ConversationView::statusFor(state), dot);
}

TEST(ConversationView, StopRefillsTheDraftWithTheWaitingMessages)
{
    struct Case {
        QString draft;
        std::vector<std::string> taken;
        QString refilled;
    };
    const Case cases[] = {
        {"keep this ", {}, "keep this "},
        {"draft", {"first", "second"}, "draft\n\nfirst\n\nsecond"},
        {"", {"first", "second"}, "first\n\nsecond"},
        {"draft", {"first", "", "third"}, "draft\n\nfirst\n\nthird"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConversationView::refilledDraft(c.draft, c.taken), c.refilled);
}

TEST(ConversationView, PlaceholderAndCodeFont)
{
    EXPECT_EQ(ConversationView::placeholderFor(false, true, "Codex"), "Ask Codex to make changes");
    EXPECT_EQ(ConversationView::placeholderFor(true, true, "Codex"), "Steer Codex");
    EXPECT_EQ(ConversationView::placeholderFor(true, false, "Codex"), "Queue a follow-up");

    const QStringList installed{"JetBrains Mono", "DejaVu Sans Mono"};
    auto font = [&](std::string name, double size) {
        TollinSettings settings;
        settings.codeFont = std::move(name);
        return chosenCodeFont(settings, size, installed);
    };
    EXPECT_FALSE(font("system", 14));
    EXPECT_FALSE(font("System", 14)); // not the word, and no family either
    EXPECT_FALSE(font("Inter", 14));
    EXPECT_FALSE(font("jetbrains mono", 14));
    const std::optional<QFont> chosen = font("JetBrains Mono", 14.5);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->family(), "JetBrains Mono");
    EXPECT_EQ(chosen->weight(), QFont::Normal);
    EXPECT_DOUBLE_EQ(fontSize(*chosen), 14.5);
}

// A pane over a session that never starts an agent, in a window of its own, with the
// preferences in a folder of the test's and, with a project, that project's (empty) experiment
// tree in the side panel.
struct Pane {
    test::TemporaryFolder config;
    QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(config / "tollin.sqlite");
    Project project = store->createProject("vision", {(config / "vision").string()});
    ExperimentTree tree{Lab{store, project, config / "Runs", "/nonexistent"}};
    PreferenceStore preferences{std::make_unique<QSettings>(
        QString::fromStdString((config / "preferences.ini").string()), QSettings::IniFormat)};
    std::unique_ptr<ShellState> shell;
    SessionModel session{Harness::claudeCode(),
                         [](auto done) { done(Outcome<SessionModel::Environment>::success({})); }};
    std::unique_ptr<ConversationView> view;

    explicit Pane(std::optional<QString> project = QString("Vision"), QString draft = {})
    {
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
        shell = std::make_unique<ShellState>();
        ConversationView::Context context;
        context.title = "Tune the learning rate schedule";
        context.project = project;
        context.harnesses = Harness::all();
        context.chooseHarness = [](const Harness&) {};
        context.draft = draft;
        if (project)
            context.tree = &tree;
        context.folders = {config / "vision"};
        context.preferences = &preferences;
        view = std::make_unique<ConversationView>(&session, shell.get(), context);
        view->resize(1000, 700);
        view->show();
    }
    ~Pane()
    {
        view.reset();
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }
};

TEST(ConversationView, SendEmptiesTheDraftAndStopKeepsItWithoutPending)
{
    Pane pane(QString("Vision"), "  hello  ");
    EXPECT_EQ(pane.view->composer()->text(), "  hello  ");
    pane.view->stop(); // nothing waits: the draft stays, the turn is cancelled
    EXPECT_EQ(pane.view->composer()->text(), "  hello  ");
    pane.view->send(); // the session refuses it, having no agent; the draft goes all the same
    EXPECT_EQ(pane.view->composer()->text(), "");
}

TEST(ConversationView, LowerStackSitsAtTheFootAndReportsItsHeight)
{
    Pane pane;
    QApplication::processEvents();
    const QWidget* lower = pane.view->lowerStack();
    EXPECT_FALSE(pane.view->jumpButton()->isVisible());
    const QPoint foot = lower->mapTo(pane.view.get(), QPoint(0, lower->height()));
    // 16 below the stack, inside the transcript's area.
    EXPECT_EQ(foot.y() + 16, pane.view->transcript()->geometry().bottom() + 1);
    EXPECT_EQ(pane.shell->composerHeight(), lower->height());
    EXPECT_DOUBLE_EQ(pane.view->transcript()->bottomInset(), pane.shell->composerHeight() + 32);
    // The transcript's scroller ends where the fade over the rows' foot begins (24 of gradient
    // over the stack and the 16 below it).
    EXPECT_DOUBLE_EQ(pane.view->transcript()->table().scrollerInset(),
                     pane.shell->composerHeight() + 16 + 24);
    EXPECT_EQ(pane.view->statusDot()->state(), StatusDot::State::none);
    EXPECT_EQ(pane.view->panelButton()->toolTip(), "Hide panel");

    pane.session.setFollowsTail(false);
    EXPECT_TRUE(pane.view->jumpButton()->isVisible());
    pane.view->jumpButton()->click();
    EXPECT_TRUE(pane.session.followsTail());
    EXPECT_FALSE(pane.view->jumpButton()->isVisible());

}

// Two conversations under one window, one failed (its card makes the lower stack taller) and
// one working, shown in turn the way the shell replaces its screen: the old pane is hidden and
// let go of later, and meanwhile both hear the window's composer height. Only the pane on screen
// writes it, so they never answer each other, and a pane kept alive behind another leaves it be.
TEST(ConversationView, OnlyThePaneOnScreenWritesTheComposerHeight)
{
    Pane working;
    working.view->hide();
    SessionModel broken{Harness::claudeCode(), [](auto done) {
                            done(Outcome<SessionModel::Environment>::success({}));
                        }};
    broken.start({working.config / "gone"}, {}, std::nullopt); // fails: the folder is missing
    ASSERT_EQ(broken.state().is(), State::Case::failed);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    window.resize(1000, 700);
    window.show();
    QPointer<ConversationView> failed =
        new ConversationView(&broken, working.shell.get(), working.view->context());
    // The pane that leaves is let go of as the shell lets its screen go, or kept in the window.
    auto show = [&](ConversationView* pane, ConversationView* leaving, bool letGo) {
        if (leaving) {
            leaving->hide();
            if (letGo)
                leaving->setParent(nullptr);
        }
        if (pane->parentWidget() != &window)
            layout->addWidget(pane);
        pane->show();
        QApplication::processEvents();
    };
    // The stack's height at the width the pane gives it: wrapped text there asks for its lines.
    auto heightOf = [](ConversationView* pane) {
        const QWidget* stack = pane->lowerStack();
        return stack->hasHeightForWidth() ? stack->heightForWidth(stack->width())
                                          : stack->sizeHint().height();
    };
    show(failed, nullptr, false);
    ASSERT_NE(failed->failureCard(), nullptr);
    const double failedHeight = working.shell->composerHeight();
    EXPECT_EQ(failedHeight, heightOf(failed));

    for (bool letGo : {true, false}) {
        SCOPED_TRACE(letGo);
        show(working.view.get(), failed, letGo); // the failed one is still alive behind
        EXPECT_NE(working.shell->composerHeight(), failedHeight);
        EXPECT_EQ(working.shell->composerHeight(), heightOf(working.view.get()));
        EXPECT_DOUBLE_EQ(failed->transcript()->bottomInset(), working.shell->composerHeight() + 32);
        show(failed, working.view.get(), letGo); // and back
        EXPECT_EQ(working.shell->composerHeight(), failedHeight);
        EXPECT_DOUBLE_EQ(working.view->transcript()->bottomInset(), failedHeight + 32);
    }

    // The pane behind changes its cards: the window keeps the height of the one on screen.
    working.session.preview([] {
        AgentQuestions questions;
        questions.id = "q";
        questions.conversationID = "c";
        questions.questions = {Question{
            "Which dataset?", std::nullopt, {{"CIFAR", std::nullopt}, {"MNIST", std::nullopt}}}};
        return questions;
    }());
    QApplication::processEvents();
    EXPECT_EQ(working.shell->composerHeight(), failedHeight);
    failed->setParent(nullptr);
    delete failed;
    working.view->setParent(nullptr);
}

// The side panel stands at the pane's trailing edge behind a rule, at the stored width, with the
// handle over its leading edge; the header's button and any other writer of the preference show
// and hide it, and a drag of the handle widens it within its range and stores the width.
TEST(ConversationView, SidePanelFollowsItsPreferencesAndHandle)
{
    Pane pane;
    QApplication::processEvents();
    SidePanel* panel = pane.view->experimentsPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->width(), 340);
    EXPECT_EQ(pane.view->sidePanel()->geometry().right(), pane.view->width() - 1);
    EXPECT_EQ(panel->mapTo(pane.view.get(), QPoint(0, 0)).x(),
              pane.view->sidePanel()->x() + 1); // after the rule
    const QRect handle = pane.view->panelHandle()->geometry();
    EXPECT_TRUE(handle.contains(pane.view->sidePanel()->x(), pane.view->height() / 2));

    pane.view->panelButton()->click();
    EXPECT_FALSE(pane.preferences.showsExperiments());
    EXPECT_FALSE(pane.view->sidePanel()->isVisible());
    EXPECT_FALSE(pane.view->panelHandle()->isVisible());
    EXPECT_EQ(pane.view->panelButton()->toolTip(), "Show panel");
    pane.preferences.setShowsExperiments(true);
    EXPECT_TRUE(pane.view->sidePanel()->isVisible());
    EXPECT_EQ(pane.view->panelButton()->toolTip(), "Hide panel");

    // Dragged 100 to the left: 440. Then far to the left: held at 560.
    QApplication::processEvents();
    PaneResizeHandle* grip = pane.view->panelHandle();
    const QPoint middle = grip->rect().center();
    QTest::mousePress(grip, Qt::LeftButton, {}, middle);
    QTest::mouseMove(grip, middle - QPoint(100, 0));
    EXPECT_EQ(panel->width(), 440);
    QTest::mouseMove(grip, middle - QPoint(600, 0));
    QTest::mouseRelease(grip, Qt::LeftButton, {}, middle - QPoint(600, 0));
    EXPECT_EQ(panel->width(), 560);
    QApplication::processEvents();
    EXPECT_EQ(pane.view->sidePanel()->geometry().right(), pane.view->width() - 1);
    EXPECT_EQ(Preferences::open()->value("experimentsWidth").toDouble(), 560);

    // Another pane starts at the stored width.
    ConversationView second(&pane.session, pane.shell.get(), pane.view->context());
    EXPECT_EQ(second.experimentsPanel()->width(), 560);
}

// A width edited by hand into the preferences is read as the sidebar's is: out of range, it is
// brought into the range; not a number, it is the standard width.
TEST(ConversationView, SidePanelWidthEditedByHand)
{
    Pane pane;
    const struct {
        const char* stored;
        int width;
    } cases[] = {{"900", 560}, {"12", 260}, {"nan", 340}, {"wide", 340}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Preferences::open()->setValue("experimentsWidth", QString(c.stored));
        ConversationView view(&pane.session, pane.shell.get(), pane.view->context());
        view.resize(1000, 700);
        view.show();
        QApplication::processEvents();
        EXPECT_EQ(view.experimentsPanel()->width(), c.width);
        EXPECT_DOUBLE_EQ(view.panelHandle()->size(), c.width);
    }
}

TEST(ConversationView, WithoutAProjectNoPanelAndTheTitleIsCut)
{
    Pane pane(std::nullopt);
    EXPECT_EQ(pane.view->panelButton(), nullptr);
    EXPECT_EQ(pane.view->sidePanel(), nullptr);
    EXPECT_EQ(pane.view->panelHandle(), nullptr);
    pane.view->resize(180, 500);
    QApplication::processEvents();
    EXPECT_TRUE(pane.view->titleLabel()->shownText().endsWith(QChar(0x2026)));
}

// The project's name is the person's own and as long as they typed it: in the header it is cut
// where it does not fit, as the title is, rather than asking the pane, and so the window, to be
// as wide as the whole name.
TEST(ConversationView, ALongProjectNameIsCutAndWidensNothing)
{
    QString name;
    for (int i = 0; i < 40; ++i)
        name += QString("Sweep %1 ").arg(i);
    Pane short_(QString("Vision"));
    Pane long_(name.trimmed());
    EXPECT_LT(long_.view->minimumSizeHint().width(), short_.view->minimumSizeHint().width() + 160);
    for (Pane* pane : {&short_, &long_}) {
        pane->view->resize(900, 500);
        QApplication::processEvents();
    }
    // A short name shows whole, a long one is cut, and the title keeps its place beside it.
    EXPECT_EQ(short_.view->projectLabel()->shownText(), "Vision");
    TintedLabel* cut = long_.view->projectLabel();
    EXPECT_TRUE(cut->shownText().endsWith(QChar(0x2026))) << cut->shownText().toStdString();
    EXPECT_GE(cut->width(), 160);
    EXPECT_LE(cut->geometry().right(), long_.view->width());
    EXPECT_FALSE(long_.view->titleLabel()->shownText().isEmpty());
    // Neither name stands under the title.
    for (Pane* pane : {&short_, &long_})
        EXPECT_GT(pane->view->titleLabel()->geometry().left(),
                  pane->view->projectLabel()->geometry().right() + 8)
            << pane->view->projectLabel()->text().toStdString();
}

// While an overlay has the keyboard the composer's keys are off, and a pane that comes on screen
// under the search palette leaves the keyboard to the palette's field.
TEST(ConversationView, ShortcutsGoOffWhileAnOverlayHasTheKeyboard)
{
    Pane pane;
    QWidget* editor = pane.view->composer()->editor();
    auto comesOnScreen = [&] {
        pane.view->hide();
        editor->clearFocus();
        pane.view->show();
        QApplication::processEvents();
    };
    pane.shell->setShowsSearch(true);
    EXPECT_FALSE(pane.view->composer()->modelSwitcher()->shortcutsEnabled());
    comesOnScreen();
    EXPECT_NE(pane.view->focusWidget(), editor);
    pane.shell->setShowsSearch(false);
    EXPECT_TRUE(pane.view->composer()->modelSwitcher()->shortcutsEnabled());
    comesOnScreen();
    EXPECT_EQ(pane.view->focusWidget(), editor);
}

// The run pane's flag (set by a run result of the search palette, or by the side panel) holds
// the window's commands off: Escape lets it go, also while the pane has nothing to draw (here no
// node is selected). Meanwhile the composer's own Escape is off, so the key has one owner, and
// it comes back afterwards.
TEST(ConversationView, EscapeLetsTheRunPanesFlagGo)
{
    Pane pane;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.view.get()));
    QApplication::setActiveWindow(pane.view.get());
    EXPECT_FALSE(pane.view->closeRunAction()->isEnabled());
    pane.shell->setShowsRunTail(true);
    EXPECT_TRUE(pane.view->closeRunAction()->isEnabled());
    EXPECT_FALSE(pane.view->composer()->modelSwitcher()->shortcutsEnabled());
    pane.shell->setShowsSearch(true); // the palette's Escape comes first
    EXPECT_FALSE(pane.view->closeRunAction()->isEnabled());
    pane.shell->setShowsSearch(false);

    pane.view->composer()->editor()->setFocus();
    QTest::keyClick(pane.view->composer()->editor(), Qt::Key_Escape);
    EXPECT_FALSE(pane.shell->showsRunTail());
    EXPECT_FALSE(pane.view->closeRunAction()->isEnabled());
    EXPECT_TRUE(pane.view->composer()->modelSwitcher()->shortcutsEnabled());
}

// The mode menu is open and the person has moved to a mode with the keys when the session
// changes around it (a turn begins, the agent's commands arrive): Return still picks that mode.
TEST(ConversationView, AnOpenModeMenuKeepsTheModeMovedToAcrossTheSessionsChanges)
{
    Pane pane;
    const ConfigOption mode{"mode",
                            "Mode",
                            "mode",
                            "select",
                            JSONValue("default"),
                            {{"default", "Default", std::nullopt}, {"plan", "Plan", std::nullopt}}};
    pane.session.preview(std::vector<ConfigOption>{mode}, std::nullopt);
    std::vector<std::string> chosen;
    pane.view->composer()->onChoose = [&](std::string, std::string value) {
        chosen.push_back(value);
    };
    QMenu* items = pane.view->composer()->modeMenu()->items();
    items->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(items));
    QTest::keyClick(items, Qt::Key_Down);
    QTest::keyClick(items, Qt::Key_Down);
    ASSERT_TRUE(items->activeAction());
    ASSERT_EQ(items->activeAction()->text(), "Plan");
    pane.session.preview({}, {{"compact", "Compacts the context", std::nullopt}}, {}, true, false);
    ASSERT_TRUE(pane.session.isWorking());
    QTest::keyClick(items, Qt::Key_Return);
    EXPECT_EQ(chosen, std::vector<std::string>{"plan"});
}

TEST(ConversationView, TypingInTheComposerLaysOutNothingInTheTranscript)
{
    Pane pane;
    pane.session.loadDemo(10000);
    QTest::qWait(50);
    const TranscriptTableController& table = pane.view->transcript()->table();
    const int applies = table.applies();
    const int reloads = table.reloads();
    const int configurations = table.configurations();
    pane.view->composer()->editor()->setFocus();
    QTest::keyClicks(pane.view->composer()->editor(), "Compare the last two runs");
    QTest::qWait(50);
    EXPECT_EQ(pane.view->composer()->text(), "Compare the last two runs");
    EXPECT_EQ(table.applies(), applies);
    EXPECT_EQ(table.reloads(), reloads);
    EXPECT_EQ(table.configurations(), configurations);
}

TEST(ConversationView, Pictures)
{
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        AppearanceScope scope(a);
        Pane pane(QString("Vision"), "Plot the loss curves of the last two runs");
        pane.session.loadDemo(40);
        QApplication::processEvents();
        QTest::qWait(50);
        EXPECT_TRUE(saveGrab(*pane.view, QString("conversation-") + appearanceName(a)));
    }
}

// Rows of every kind the transcript draws, each with something drawn in a colour of its own: the
// person's bubble, text, inline and fenced code, a quote, a thought, a plan, a notice, one tool
// and a run of two, and a turn's footer.
std::vector<TranscriptItem> rowsOfEveryKind()
{
    using Item = TranscriptItem;
    return {
        {"u1", Item::User{"Why does the loss jump at step 400?"}},
        {"t1", Item::Thought{"The schedule's warm-up ends there."}},
        {"a1", Item::Agent{"The warm-up ends at step 400:\n\n```python\nlr = base * min(1, "
                           "step / 400)\n```\n\n> quoted from `train.py`"}},
        {"tool1", Item::Tool{"Read train.py", ToolKind::read, ToolCallStatus::completed}},
        {"p1", Item::Plan{{{"Lower the rate", "completed", "medium"},
                           {"Run again", "in_progress", "medium"}}}},
        {"tool2", Item::Tool{"Edit train.py", ToolKind::edit, ToolCallStatus::completed}},
        {"tool3", Item::Tool{"Run uv run train.py", ToolKind::execute, ToolCallStatus::failed}},
        {"n1", Item::Notice{"The agent was restarted."}},
        {"e1", Item::TurnEnd{12, 7.5e8, "The warm-up ends at step 400."}},
    };
}

// The desktop turns dark while a conversation is open: the transcript, the header and the
// composer over the transcript's foot all take the new colours, as a pane opened in the dark
// would have them.
TEST(ConversationView, FollowsTheAppearanceWhileShown)
{
    expectFollowsTheAppearance(
        [] {
            auto pane = std::make_unique<Pane>();
            pane->session.preview(std::vector<ConfigOption>{}, rowsOfEveryKind());
            QTest::qWait(50);
            return pane;
        },
        [](Pane& pane) -> QWidget& { return *pane.view; });
}

// The same for the transcript on its own with the agent at work: the working row's dots and
// clock, and a run opened. The clock stands at 0s while the start lies ahead, so that the two
// pictures read the same.
TEST(ConversationView, TranscriptRowsOfEveryKindFollowTheAppearance)
{
    Motion::shared().setFrozen(true);
    auto make = [] {
        auto view = std::make_unique<TranscriptView>(Typography(14));
        view->resize(760, 900);
        view->setItems(rowsOfEveryKind(),
                       TranscriptActivity{TranscriptActivity::Phase::working, now() + 3600});
        view->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !view->table().hasPending(); }));
        view->table().toggleRun("tools-tool2");
        return view;
    };
    expectFollowsTheAppearance(make);
    // For the eye: a transcript made in light, then switched to dark and back.
    auto view = make();
    for (const Appearance a : {Appearance::dark, Appearance::light}) {
        AppearanceScope scope(a);
        QTest::qWait(50);
        EXPECT_TRUE(saveGrab(*view, QString("transcript-switched-to-") + appearanceName(a)));
    }
    Motion::shared().setFrozen(false);
}

// An open question set takes the composer's place in a card of its own; the same set read again
// keeps the card and what the person entered, another set gets a fresh card, and none brings the
// composer back. The card's keys follow the window's overlays as the composer's do.
TEST(ConversationView, QuestionsTakeTheComposersPlace)
{
    Pane pane;
    auto asked = [](std::string id) {
        AgentQuestions questions;
        questions.id = std::move(id);
        questions.conversationID = "c";
        questions.questions = {Question{
            "Which dataset?", std::nullopt, {{"CIFAR", std::nullopt}, {"MNIST", std::nullopt}}}};
        return questions;
    };
    EXPECT_EQ(pane.view->questionCard(), nullptr);

    pane.session.preview(asked("first"));
    QuestionCard* card = pane.view->questionCard();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisibleTo(pane.view.get()));
    EXPECT_FALSE(pane.view->composer()->isVisibleTo(pane.view.get()));
    card->setOtherText("ImageNet");

    pane.session.preview(asked("first"));
    EXPECT_EQ(pane.view->questionCard(), card);
    EXPECT_EQ(card->otherText(), "ImageNet");

    pane.shell->setShowsSearch(true);
    EXPECT_FALSE(card->shortcutsEnabled());
    pane.shell->setShowsSearch(false);
    EXPECT_TRUE(card->shortcutsEnabled());

    pane.session.preview(asked("second"));
    ASSERT_NE(pane.view->questionCard(), nullptr);
    EXPECT_NE(pane.view->questionCard(), card);
    EXPECT_EQ(pane.view->questionCard()->otherText(), "");

    pane.session.preview(std::optional<AgentQuestions>());
    EXPECT_EQ(pane.view->questionCard(), nullptr);
    EXPECT_TRUE(pane.view->composer()->isVisibleTo(pane.view.get()));
}

// Answers, or a Skip, the store cannot save (a full disk) are not taken for given: the card stays
// with what the person chose and says why, and the button pressed again once there is room
// saves them.
TEST(ConversationView, QuestionsThatCouldNotBeSavedStayInTheCardWithTheReason)
{
    Pane pane;
    const std::string conversation =
        pane.store->createConversation(pane.project.id, "c", "Claude Code").id;
    pane.session.setQuestionSource(SessionModel::QuestionSource{pane.store, conversation});
    const AgentQuestions asked = pane.store->askQuestions(
        {Question{
            "Which dataset?", std::nullopt, {{"CIFAR", std::nullopt}, {"MNIST", std::nullopt}}}},
        conversation);
    pane.session.preview(asked);
    QuestionCard* card = pane.view->questionCard();
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->failureLabel()->isVisibleTo(card));
    card->choose("MNIST");

    struct Case {
        std::function<void()> press;
        QString told; // with SQLite's own words for the write refused past the limit
    };
    const Case cases[] = {
        {[card] { card->advance(); },
         "Your answers were not saved: disk I/O error. They are still here; press Submit to try "
         "again."},
        {[card] { card->skip(); },
         "The questions could not be closed: disk I/O error. Press Skip to try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told.toStdString());
        {
            test::FileSizeLimit full(0);
            c.press();
        }
        ASSERT_EQ(pane.view->questionCard(), card);
        EXPECT_EQ(card->answers(), (std::vector<Answer>{{{"MNIST"}, std::nullopt}}));
        EXPECT_TRUE(card->failureLabel()->isVisibleTo(card));
        EXPECT_EQ(card->failureLabel()->text().toStdString(), c.told.toStdString());
        EXPECT_EQ(pane.store->questions(asked.id)->status, AgentQuestions::Status::open);
    }
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        AppearanceScope scope(a);
        QApplication::processEvents();
        EXPECT_TRUE(saveGrab(*card, QString("question-card-not-closed-") + appearanceName(a)));
    }

    card->advance();
    EXPECT_EQ(pane.store->questions(asked.id)->status, AgentQuestions::Status::answered);
    EXPECT_FALSE(pane.session.questions());
    EXPECT_EQ(pane.view->questionCard(), nullptr);
}

// A question card takes the composer's place while the person is in the middle of a mention:
// the file listing that the mention started may land after the card, and its choices must not
// float over the card, where a click meant for an option would write into the hidden draft.
// When the card goes, the composer comes back with its menu.
TEST(ConversationView, TheMentionMenuStaysAwayWhileAQuestionHoldsTheComposersPlace)
{
    Pane pane;
    const std::filesystem::path folder = pane.config / "vision";
    std::filesystem::create_directories(folder);
    for (const char* name : {"train.py", "trace.py"})
        std::ofstream(folder / name) << "x\n";
    pane.session.preview({folder}, {}, {}, false, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.view->files().size() == 2; }));

    std::ofstream(folder / "tree.md") << "x\n";
    Composer* composer = pane.view->composer();
    composer->editor()->setFocus();
    QTest::keyClicks(composer->editor(), "see @tr");
    ASSERT_TRUE(composer->menu()->isVisible());

    AgentQuestions asked;
    asked.id = "q";
    asked.conversationID = "c";
    asked.questions = {Question{
        "Which dataset?", std::nullopt, {{"CIFAR", std::nullopt}, {"MNIST", std::nullopt}}}};
    pane.session.preview(asked);
    ASSERT_NE(pane.view->questionCard(), nullptr);
    EXPECT_FALSE(composer->menu()->isVisible());
    // The listing the mention started lands now.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.view->files().size() == 3; }));
    EXPECT_FALSE(composer->menu()->isVisible());
    EXPECT_EQ(composer->choices().size(), 3u);

    pane.session.preview(std::optional<AgentQuestions>());
    EXPECT_TRUE(composer->isVisible());
    EXPECT_TRUE(composer->menu()->isVisible());
    EXPECT_EQ(composer->menu()->choices().size(), 3u);
    EXPECT_EQ(composer->text(), "see @tr");
}

// The question card takes the height its texts need at the width it is given, so its gaps stay
// those of its layout at every size of the pane, wide or narrow, with the panel or without.
TEST(ConversationView, QuestionCardKeepsItsSpacingsAtEverySize)
{
    struct Case {
        QSize pane;
        bool panel;
    };
    const Case cases[] = {
        {{1040, 760}, true},  {{860, 660}, true}, {{720, 560}, true},
        {{1040, 760}, false}, {{560, 560}, false},
    };
    Pane pane;
    AgentQuestions asked;
    asked.id = "q";
    asked.conversationID = "c";
    const Question question{"Which direction should the next round take?",
                            "Pick one, or describe another.",
                            {{"Wider model", "Twelve heads instead of eight, same depth."},
                             {"Longer warmup", "2,000 steps of warmup instead of 500."},
                             {"More data", "Add the 2025 crawl; train for the same time."}}};
    asked.questions = {question, question, question};
    pane.session.preview(asked);
    QuestionCard* card = pane.view->questionCard();
    ASSERT_NE(card, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pane.width() << "x" << c.pane.height()
                                        << (c.panel ? " with the panel" : ""));
        pane.preferences.setShowsExperiments(c.panel);
        pane.view->resize(c.pane);
        QApplication::processEvents();
        QApplication::processEvents();

        auto top = [&](const QWidget* w) { return w->mapTo(card, QPoint(0, 0)).y(); };
        auto bottom = [&](const QWidget* w) { return top(w) + w->height(); };
        auto fits = [](const QWidget* label) {
            return label->height() == label->heightForWidth(label->width());
        };
        EXPECT_EQ(card->height(), card->heightForWidth(card->width()));
        EXPECT_EQ(top(card->header()), 20);
        EXPECT_EQ(top(card->questionLabel()), bottom(card->header()) + 14);
        EXPECT_TRUE(fits(card->questionLabel()));
        EXPECT_EQ(top(card->detailLabel()), bottom(card->questionLabel()) + 4);
        EXPECT_TRUE(fits(card->detailLabel()));
        const QWidget* options = card->optionList();
        EXPECT_EQ(top(options), bottom(card->detailLabel()) + 18);
        for (OptionCard* option : card->optionCards())
            EXPECT_EQ(option->height(), option->heightForWidth(option->width()));
        const QWidget* field = card->field()->parentWidget();
        EXPECT_EQ(top(field), bottom(options) + 8);
        const int buttons = std::max(card->skipButton()->height(), card->nextButton()->height());
        EXPECT_EQ(card->height(), bottom(field) + 20 + buttons + 20);
        // The card sits on the foot of the pane's lower stack, and the window knows its height.
        EXPECT_EQ(pane.shell->composerHeight(), card->height());
    }
}

// Four options with long descriptions on a short window: the card stays within the transcript,
// its question and buttons in view, and the options scroll down to the last one. Given room
// again, the options take all they need.
TEST(ConversationView, QuestionCardOnAShortPaneScrollsItsOptions)
{
    Pane pane;
    AgentQuestions asked;
    asked.id = "q";
    asked.conversationID = "c";
    const std::string longer = "Batch size 32 with gradient accumulation over two steps, the same "
                               "tokens per update and the same learning rate schedule.";
    asked.questions = {Question{"Which direction should the next round take?",
                                "Pick one, or describe another.",
                                {{"Wider model", longer},
                                 {"Longer warmup", longer},
                                 {"More data", longer},
                                 {"Smaller batches", longer}}}};
    pane.session.preview(asked);
    QuestionCard* card = pane.view->questionCard();
    ASSERT_NE(card, nullptr);
    const QWidget* transcript = pane.view->transcript();
    auto top = [&](const QWidget* w) { return w->mapTo(transcript, QPoint(0, 0)).y(); };
    auto settle = [&](QSize size) {
        pane.view->resize(size);
        QApplication::processEvents();
        QApplication::processEvents();
    };

    settle({720, 540}); // a window of 960 by 600 with the sidebar and the side panel
    EXPECT_GE(top(card), 0);
    EXPECT_LE(top(card) + card->height(), transcript->height());
    EXPECT_TRUE(card->questionLabel()->isVisibleTo(pane.view.get()));
    EXPECT_EQ(card->questionLabel()->height(),
              card->questionLabel()->heightForWidth(card->questionLabel()->width()));
    EXPECT_LE(top(card->nextButton()) + card->nextButton()->height(), transcript->height());
    OptionCard* last = card->optionCards().back();
    QWidget* view = last->parentWidget()->parentWidget(); // the options' scrolled viewport
    ASSERT_NE(view, nullptr);
    EXPECT_LT(view->height(), card->optionList()->height()) << "the options scroll";
    EXPECT_GE(view->height(), card->optionCards().front()->height());
    auto* scroll = qobject_cast<QAbstractScrollArea*>(view->parentWidget());
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QApplication::processEvents();
    const QRect shown = QRect(last->mapTo(view, QPoint(0, 0)), last->size());
    EXPECT_TRUE(view->rect().contains(shown)) << "the last option can be scrolled to";
    // Fitting the card lays the pane out again, once: then it comes to rest.
    struct LayoutRequests : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::LayoutRequest;
            return false;
        }
    } requests;
    pane.view->lowerStack()->installEventFilter(&requests);
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    pane.view->lowerStack()->removeEventFilter(&requests);
    EXPECT_EQ(requests.count, 0);
    // Letters still pick an option out of sight, and bring it into sight.
    QTest::keyClick(card->optionList(), Qt::Key_A);
    EXPECT_EQ(card->answers().front().chosen, std::vector<std::string>{"Wider model"});
    QApplication::processEvents();
    OptionCard* first = card->optionCards().front();
    EXPECT_TRUE(view->rect().contains(QRect(first->mapTo(view, QPoint(0, 0)), first->size())))
        << "the option picked is scrolled into sight";

    settle({1040, 1000});
    EXPECT_EQ(card->optionList()->height(),
              card->optionList()->heightForWidth(card->optionList()->width()));
    EXPECT_EQ(card->height(), card->heightForWidth(card->width()));
    EXPECT_EQ(pane.shell->composerHeight(), card->height());
}

} // namespace
} // namespace tollin
