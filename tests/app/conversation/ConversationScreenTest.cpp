#include "ConversationScreen.h"

#include "Composer.h"
#include "ConversationView.h"
#include "LaunchArguments.h"
#include "MonogramTile.h"
#include "OpenedAddresses.h"
#include "QuestionCard.h"
#include "ShellState.h"
#include "TemporaryFolder.h"
#include "TintedLabel.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

// A workspace without agents (sessions hold demo items) over one project with one conversation.
struct Screens {
    test::TemporaryFolder folder;
    test::TemporaryFolder config;
    QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "db.sqlite");
    Project project = store->createProject("vision", {"/src/vision"});
    Conversation conversation =
        store->createConversation(project.id, "Tune the schedule", "Claude Code");
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<ShellState> shell;
    TollinSettings settings;

    // With the tools, the projects have experiment trees.
    explicit Screens(std::optional<std::filesystem::path> tools = std::nullopt)
    {
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
        shell = std::make_unique<ShellState>();
        workspace = std::make_unique<Workspace>(
            store, Harness::all(), Harness::claudeCode(),
            [](OutcomeHandler<std::map<std::string, std::string>> done) {
                done(Outcome<std::map<std::string, std::string>>::success({}));
            },
            false, tools, folder / "Runs", folder / "New", nullptr);
    }
    ~Screens()
    {
        workspace->closeAll();
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }

    QWidget* page(QWidget* shown)
    {
        return conversationScreen(shown, *workspace, *shell, settings, workspace->screen());
    }
};

TEST(ConversationScreen, OnePanePerSessionKeptAcrossReloadsAndRenames)
{
    Screens s;
    EXPECT_EQ(s.page(nullptr), nullptr); // home has no pane

    s.workspace->navigate(Workspace::Screen::conversation(s.conversation.id));
    std::unique_ptr<QWidget> first(s.page(nullptr));
    auto* pane = qobject_cast<ConversationView*>(first.get());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->session(), s.workspace->existingSession(s.conversation.id));
    EXPECT_EQ(pane->titleLabel()->text(), "Tune the schedule");

    // A rename keeps the pane and the draft, and shows the new title.
    pane->composer()->setText("half a thought");
    s.store->renameConversation(s.conversation.id, "Warm restarts");
    s.workspace->reload();
    EXPECT_EQ(s.page(pane), pane);
    EXPECT_EQ(pane->titleLabel()->text(), "Warm restarts");
    EXPECT_EQ(pane->composer()->text(), "half a thought");
    // So does a rename of its project, which the header names beside the title.
    ASSERT_TRUE(pane->projectLabel());
    EXPECT_EQ(pane->projectLabel()->text(), "vision");
    s.workspace->renameProject(s.project.id, "Vision models");
    EXPECT_EQ(s.page(pane), pane);
    EXPECT_EQ(pane->projectLabel()->text(), "Vision models");
    EXPECT_EQ(pane->context().project, QString("Vision models"));
    auto* tile = pane->findChild<MonogramTile*>();
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->name(), "Vision models");
    EXPECT_EQ(pane->composer()->text(), "half a thought");

    // New settings make the pane again around the same draft.
    s.settings.transcriptSize = TollinSettings::TranscriptSize::large;
    std::unique_ptr<QWidget> second(s.page(pane));
    ASSERT_NE(second.get(), pane);
    auto* rebuilt = qobject_cast<ConversationView*>(second.get());
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->composer()->text(), "half a thought");
}

// A pane made again around the same session (new settings, the project's folders changed) takes
// the person on where they were in the draft: what they go on typing lands there.
TEST(ConversationScreen, ANewPaneKeepsThePlaceInTheDraft)
{
    Screens s;
    s.workspace->navigate(Workspace::Screen::conversation(s.conversation.id));
    std::vector<std::unique_ptr<QWidget>> pages;
    pages.emplace_back(s.page(nullptr));
    auto remake = [&] {
        s.settings.transcriptSize =
            s.settings.transcriptSize == TollinSettings::TranscriptSize::large
                ? TollinSettings::TranscriptSize::small
                : TollinSettings::TranscriptSize::large;
        QWidget* page = s.page(pages.back().get());
        EXPECT_NE(page, pages.back().get());
        pages.emplace_back(page);
        return qobject_cast<ConversationView*>(page)->composer();
    };
    auto select = [](Composer* composer, int anchor, int position) {
        QTextCursor caret = composer->editor()->textCursor();
        caret.setPosition(anchor);
        caret.setPosition(position, QTextCursor::KeepAnchor);
        composer->editor()->setTextCursor(caret);
    };

    Composer* composer = qobject_cast<ConversationView*>(pages.back().get())->composer();
    composer->setText("Compare cosine and linear decay");
    select(composer, 7, 7);
    composer = remake();
    composer->editor()->insertPlainText(" warm"); // as an input method would
    EXPECT_EQ(composer->text(), "Compare warm cosine and linear decay");

    select(composer, 30, 24); // "linear", selected backwards
    composer = remake();
    composer->editor()->insertPlainText("step");
    EXPECT_EQ(composer->text(), "Compare warm cosine and step decay");

    // A mention menu closed with Escape stays closed, so Escape goes on to reach Stop.
    composer->setFiles({{"train.py", false}});
    composer->setText("see @tr");
    ASSERT_TRUE(composer->activeCompletion());
    QTest::keyClick(composer->editor(), Qt::Key_Escape);
    ASSERT_FALSE(composer->activeCompletion());
    composer = remake();
    EXPECT_EQ(composer->text(), "see @tr");
    EXPECT_FALSE(composer->activeCompletion());
}

TEST(ConversationScreen, DemoAndConversationsWithoutSession)
{
    Screens s;
    s.workspace->navigate(Workspace::Screen::demo());
    std::unique_ptr<QWidget> demo(s.page(nullptr));
    auto* pane = qobject_cast<ConversationView*>(demo.get());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->session(), s.workspace->demo());

    // A conversation whose session is gone (its agent changed, its project on the way out) and
    // one the workspace does not list get no pane: the window shows its placeholder.
    s.workspace->navigate(Workspace::Screen::conversation(s.conversation.id));
    s.workspace->archive(s.conversation.id);
    EXPECT_EQ(s.workspace->existingSession(s.conversation.id), nullptr);
    EXPECT_EQ(conversationScreen(nullptr, *s.workspace, *s.shell, s.settings,
                                 Workspace::Screen::conversation(s.conversation.id)),
              nullptr);
    EXPECT_EQ(conversationScreen(nullptr, *s.workspace, *s.shell, s.settings,
                                 Workspace::Screen::conversation("no-such-conversation")),
              nullptr);
}

// The agent menu is offered on a conversation where nothing was sent, never on the demo
// transcript, which is no conversation whose agent a pick could change.
TEST(ConversationScreen, OnlyAConversationOffersAChangeOfAgent)
{
    Screens s;
    for (const Workspace::Screen& screen :
         {Workspace::Screen::conversation(s.conversation.id), Workspace::Screen::demo()}) {
        const bool demo = screen.is() == Workspace::Screen::Case::demo;
        SCOPED_TRACE(demo ? "demo" : "conversation");
        s.workspace->navigate(screen);
        std::unique_ptr<QWidget> page(s.page(nullptr));
        auto* pane = qobject_cast<ConversationView*>(page.get());
        ASSERT_NE(pane, nullptr);
        pane->resize(1000, 700);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));
        EXPECT_EQ(pane->composer()->agentMenu()->isVisible(), !demo);
    }
}

// A conversation's pane shows its project's experiment tree and folders in the side panel; the
// demo transcript, which has no project, has no side panel.
TEST(ConversationScreen, TheSidePanelShowsTheProjectsTree)
{
    Screens s("/nonexistent/tollin-tools");
    s.workspace->navigate(Workspace::Screen::conversation(s.conversation.id));
    std::unique_ptr<QWidget> page(s.page(nullptr));
    auto* pane = qobject_cast<ConversationView*>(page.get());
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(s.workspace->tree(s.project.id), nullptr);
    EXPECT_EQ(pane->context().tree, s.workspace->tree(s.project.id));
    EXPECT_EQ(pane->context().folders, std::vector<std::filesystem::path>{"/src/vision"});
    EXPECT_NE(pane->experimentsPanel(), nullptr);
    EXPECT_EQ(s.page(pane), pane); // the same tree and folders keep the pane

    s.workspace->navigate(Workspace::Screen::demo());
    std::unique_ptr<QWidget> demo(s.page(nullptr));
    auto* demoPane = qobject_cast<ConversationView*>(demo.get());
    ASSERT_NE(demoPane, nullptr);
    EXPECT_EQ(demoPane->experimentsPanel(), nullptr);
    EXPECT_EQ(demoPane->panelButton(), nullptr);
}

// A paper the reader cannot open goes to the browser only when its page is a web address: the
// address came from the paper service.
TEST(ConversationScreen, APapersPageOpensOnlyAsAWebAddress)
{
    Screens s;
    s.workspace->navigate(Workspace::Screen::conversation(s.conversation.id));
    std::unique_ptr<QWidget> page(s.page(nullptr));
    auto* pane = qobject_cast<ConversationView*>(page.get());
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->context().openPaper);
    const struct {
        const char* url;
        bool opened;
    } cases[] = {
        {"https://openalex.org/W1", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https:///no-host", false},
        {"//openalex.org/W1", false},
    };
    for (const auto& c : cases) {
        test::OpenedAddresses opened;
        Paper paper;
        paper.id = "W1";
        paper.title = "Owls";
        paper.url = c.url;
        pane->context().openPaper(paper);
        EXPECT_EQ(opened.urls().size(), c.opened ? 1u : 0u) << c.url;
    }
}

// New settings make the pane again around the same session: an open question card comes back
// with what the person entered, on the question they were at; another set starts afresh.
TEST(ConversationScreen, ANewPaneKeepsWhatWasEnteredInTheQuestionCard)
{
    Screens s;
    s.workspace->navigate(Workspace::Screen::conversation(s.conversation.id));
    std::unique_ptr<QWidget> first(s.page(nullptr));
    auto* pane = qobject_cast<ConversationView*>(first.get());
    ASSERT_NE(pane, nullptr);
    AgentQuestions asked;
    asked.id = "q1";
    asked.conversationID = s.conversation.id;
    asked.questions = {Question{"Which dataset?",
                                std::nullopt,
                                {{"CIFAR", std::nullopt}, {"MNIST", std::nullopt}}},
                       Question{"How many seeds?", std::nullopt, {}}};
    pane->session()->preview(asked);
    QuestionCard* card = pane->questionCard();
    ASSERT_NE(card, nullptr);
    card->choose("MNIST");
    card->advance();
    card->setOtherText("Five, then three more if they disagree");

    s.settings.transcriptSize = TollinSettings::TranscriptSize::large;
    std::unique_ptr<QWidget> second(s.page(pane));
    auto* rebuilt = qobject_cast<ConversationView*>(second.get());
    ASSERT_NE(rebuilt, nullptr);
    ASSERT_NE(rebuilt, pane);
    QuestionCard* again = rebuilt->questionCard();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->step(), 1);
    EXPECT_EQ(again->otherText(), "Five, then three more if they disagree");
    EXPECT_EQ(again->field()->text(), "Five, then three more if they disagree");
    EXPECT_EQ(again->answers(), card->answers());

    // Another set asked meanwhile: nothing carried over.
    asked.id = "q2";
    rebuilt->session()->preview(asked);
    s.settings.transcriptSize = TollinSettings::TranscriptSize::small;
    std::unique_ptr<QWidget> third(s.page(rebuilt));
    auto* fresh = qobject_cast<ConversationView*>(third.get());
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(fresh->questionCard(), nullptr);
    EXPECT_EQ(fresh->questionCard()->step(), 0);
    EXPECT_EQ(fresh->questionCard()->answers(), std::vector<Answer>(2));
}

// A change of agent, offered until the first message, replaces the conversation's session and so
// its pane, the way the window follows the workspace: the pane for the new session starts from
// the draft the person was writing. Another conversation still starts with an empty draft.
TEST(ConversationScreen, AChangeOfAgentKeepsTheDraft)
{
    Screens s;
    const Conversation other =
        s.store->createConversation(s.project.id, "Sweep the warmup", "Claude Code");
    s.workspace->reload();
    // The window: the page follows the workspace's screen, sessions and conversations; without
    // a pane it shows a placeholder. A page it lets go of lives on until the loop comes back.
    QObject window;
    std::vector<std::unique_ptr<QWidget>> pages;
    QWidget* shown = nullptr;
    auto show = [&] {
        QWidget* page = s.page(shown);
        if (page && page != shown)
            pages.emplace_back(page);
        shown = page;
    };
    for (auto changed : {&Workspace::screenChanged, &Workspace::sessionsChanged,
                         &Workspace::conversationsChanged})
        QObject::connect(s.workspace.get(), changed, &window, show);

    s.workspace->navigate(Workspace::Screen::conversation(s.conversation.id));
    auto* pane = qobject_cast<ConversationView*>(shown);
    ASSERT_NE(pane, nullptr);
    SessionModel* before = pane->session();
    pane->composer()->setText("Compare cosine and linear decay over 3 seeds");
    ASSERT_TRUE(pane->composer()->onChooseHarness);
    pane->composer()->onChooseHarness(Harness::codex());

    auto* rebuilt = qobject_cast<ConversationView*>(shown);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, pane);
    EXPECT_NE(rebuilt->session(), before);
    EXPECT_EQ(rebuilt->session()->harness().name, Harness::codex().name);
    EXPECT_EQ(rebuilt->composer()->text(), "Compare cosine and linear decay over 3 seeds");

    s.workspace->navigate(Workspace::Screen::conversation(other.id));
    auto* next = qobject_cast<ConversationView*>(shown);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->composer()->text(), "");
    next->composer()->onChooseHarness(Harness::openCode());
    ASSERT_NE(qobject_cast<ConversationView*>(shown), nullptr);
    EXPECT_EQ(qobject_cast<ConversationView*>(shown)->composer()->text(), "");
    QObject::disconnect(s.workspace.get(), nullptr, &window, nullptr);
}

// The composer starts empty, except in the screenshot mode, where "--tollin-draft" gives its text.
TEST(ConversationScreen, TheScreenshotModesDraft)
{
    Screens s;
    s.workspace->navigate(Workspace::Screen::conversation(s.conversation.id));
    const QStringList before = launchArguments();
    // The mode is on only with a database of its own.
    const QByteArray database = qgetenv("TOLLIN_DATABASE_PATH");
    qputenv("TOLLIN_DATABASE_PATH", QByteArray::fromStdString((s.folder / "db.sqlite").string()));
    for (const auto& [arguments, draft] : std::vector<std::pair<QStringList, QString>>{
             {{"app", "--tollin-draft", "ignored"}, ""},
             {{"app", "--tollin-screen", "composer"}, ""},
             {{"app", "--tollin-screen", "composer", "--tollin-draft", "Also log it"},
              "Also log it"}}) {
        setLaunchArguments(arguments);
        std::unique_ptr<QWidget> page(s.page(nullptr));
        auto* pane = qobject_cast<ConversationView*>(page.get());
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->composer()->text(), draft) << arguments.join(' ').toStdString();
    }
    setLaunchArguments(before);
    if (database.isEmpty())
        qunsetenv("TOLLIN_DATABASE_PATH");
    else
        qputenv("TOLLIN_DATABASE_PATH", database);
}

} // namespace
} // namespace tollin
