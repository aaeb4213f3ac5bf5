/*
 * Checks which of the window's commands may act while something covers it, and that they come back
 * once the cover goes. The first test reads the rules as a table from ShellState and a
 * NavigationState. The next three raise the run pane and let it go by leaving the screen, by
 * leaving before its log lands, and by Escape or the close button. The MenuKeys tests send key
 * events to a shown window built by MenuWindow. ShellState is the state they share: palette, view
 * and shortcuts change its flags, and TollinCommands turns those into enabled or disabled actions.
 */
#include "ConversationView.h"
#include "ExperimentTree.h"
#include "IconButton.h"
#include "Ids.h"
#include "PreferenceStore.h"
#include "RunPane.h"
#include "SearchPalette.h"
#include "ShellState.h"
#include "TemporaryFolder.h"
#include "TollinCommands.h"
#include "Workspace.h"

#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

// The trace of the enablement test prints the number of the value, so "overlay 2" in a failure
// means the search palette. Reordering the values changes what those messages say.
enum class Overlay { none, createProject, search, runTail, settings, onboarding };

// Writes all five flags rather than the one asked for, so a single call both raises an overlay and
// clears the other four; Overlay::none clears them all.
void raise(ShellState& shell, Overlay overlay)
{
    shell.setShowsCreateProject(overlay == Overlay::createProject);
    shell.setShowsSearch(overlay == Overlay::search);
    shell.setShowsRunTail(overlay == Overlay::runTail);
    shell.setShowsSettings(overlay == Overlay::settings);
    shell.setShowsOnboarding(overlay == Overlay::onboarding);
}

// Which commands may act, by what covers the window and where the workspace stands. The screen
// matters through the project of the conversation shown and the history.
TEST(TollinCommands, EnablementByOverlayAndScreen)
{
    struct Screen {
        const char* name;
        NavigationState navigation;
    };
    // The navigation flags show their effect in the first three cases: the first two are set
    // together where New Conversation and Back are expected, and the third where Forward is. Here
    // none is set, so those three commands stay off.
    const Screen home{"home at start", {false, false, false}};
    const Screen conversation{"conversation after home", {true, true, false}};
    const Screen back{"home after back", {false, false, true}};
    // Pairs one overlay with one screen. The cases under an overlay start from screens whose flags
    // would allow Back or Forward, so an expected false there comes from the overlay and not from
    // an empty history.
    struct Case {
        Overlay overlay;
        Screen screen;
        CommandEnablement expected;
    };
    //                                 settings newProj newConv demo  home  lib   back  fwd   search
    const Case cases[] = {
        {Overlay::none, home, {true, true, false, true, true, true, false, false, true}},
        {Overlay::none, conversation, {true, true, true, true, true, true, true, false, true}},
        {Overlay::none, back, {true, true, false, true, true, true, false, true, true}},
        // The palette's own shortcut stays live (it only keeps the palette up).
        {Overlay::search, conversation,
         {true, false, false, false, false, false, false, false, true}},
        {Overlay::runTail, conversation,
         {true, false, false, false, false, false, false, false, false}},
        {Overlay::settings, conversation,
         {true, false, false, false, false, false, false, false, false}},
        {Overlay::createProject, conversation, {}},
        {Overlay::onboarding, back, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.screen.name) + " overlay " +
                     std::to_string(static_cast<int>(c.overlay)));
        // A new shell for each case, so that no flag of the case before can leak into this one.
        ShellState shell(true, std::nullopt);
        raise(shell, c.overlay);
        // Checked next to the enablement, so that an overlay added to the table but not counted by
        // isShowingOverlay fails here by itself.
        EXPECT_EQ(isShowingOverlay(shell), c.overlay != Overlay::none);
        EXPECT_EQ(commandEnablement(shell, c.screen.navigation), c.expected);
    }
}

// The run pane counts as an overlay: leaving the screen lets it go, and the commands come back.
TEST(TollinCommands, LeavingTheScreenLetsTheRunPaneGo)
{
    using Screen = Workspace::Screen;
    // Declared first and so destroyed last: the store's database and the workspace's folders lie
    // inside it.
    test::TemporaryFolder folder;
    auto store = std::make_shared<ProjectStore>(folder / "db.sqlite");
    Project project = store->createProject("vision", {"/src/vision"});
    Conversation conversation = store->createConversation(project.id, "Tune", "Claude Code");
    Workspace workspace(
        store, Harness::all(), Harness::claudeCode(),
        [](OutcomeHandler<std::map<std::string, std::string>> done) {
            // Answers at once and with an empty environment, so the workspace neither waits for a
            // login shell nor depends on the machine's variables.
            done(Outcome<std::map<std::string, std::string>>::success({}));
        },
        false, std::nullopt, folder / "Runs", folder / "New", nullptr);
    ShellState shell(true, std::nullopt);
    WorkspaceCommandHooks hooks;
    // Asks the workspace anew on each call, so a refresh after a screen change sees the history as
    // it is then. The workspace is declared above the commands and outlives the hook.
    hooks.canGoBack = [&] { return workspace.canGoBack(); };
    TollinCommands commands(shell, hooks);
    QObject::connect(&workspace, &Workspace::screenChanged, &commands, &TollinCommands::refresh);
    // There is no palette in this test, hence the null. The commands are handed over because
    // lowering the pane's flag has to reach the actions as well as the screen change itself.
    closeRunPaneOnLeavingScreen(workspace, shell, nullptr, &commands);

    // Going to the conversation first also gives the history an entry, which is why Back can be
    // expected to be enabled after the return to home.
    workspace.navigate(Screen::conversation(conversation.id));
    shell.setShowsRunTail(true); // as the palette does after showing the run's conversation
    // New Conversation and Forward are left out, since home has no project shown and nothing lies
    // ahead in the history: they would be off there with or without the pane.
    for (QAction* command : {commands.home(), commands.library(), commands.search(),
                             commands.newProject(), commands.back()})
        EXPECT_FALSE(command->isEnabled()) << command->text().toStdString();

    workspace.navigate(Screen::home());
    EXPECT_FALSE(shell.showsRunTail());
    for (QAction* command : {commands.home(), commands.library(), commands.search(),
                             commands.newProject(), commands.back()})
        EXPECT_TRUE(command->isEnabled()) << command->text().toStdString();
    // Closes what the workspace holds while the store, the shell and the folder still exist.
    workspace.closeAll();
}

// A run result's log waits for its tree's rows when the rows shown do not hold the run yet. The
// person who goes on elsewhere before they land (Home from the sidebar) leaves that wait behind:
// landing later, it raised the run pane over the screen they went to, where nothing drew it and
// every command of the window stayed off.
TEST(TollinCommands, ARunsLogLandingAfterThePersonLeftStaysShut)
{
    using Screen = Workspace::Screen;
    test::TemporaryFolder folder;
    auto store = std::make_shared<ProjectStore>(folder / "db.sqlite");
    Project project = store->createProject("vision", {(folder / "vision").string()});
    Conversation conversation = store->createConversation(project.id, "Tune", "Claude Code");
    Experiment node{newId(), project.id, std::nullopt, "warmup", "tollin/warmup", "Warmup", "",
                    "train", false,      std::nullopt, 1};
    // The experiment and its finished run are stored before the workspace is made, so the run can
    // be found, while the tree's rows still have to be loaded.
    store->insertExperiment(node);
    tollin::Run run = store->createRun(newId(), node, "abc", folder / "r1");
    store->finishRun(run.id, tollin::Run::Status::succeeded, 0, std::nullopt);
    Workspace workspace(
        store, Harness::all(), Harness::claudeCode(),
        [](OutcomeHandler<std::map<std::string, std::string>> done) {
            done(Outcome<std::map<std::string, std::string>>::success({}));
        },
        false, std::filesystem::path("/nonexistent"), folder / "Runs", folder / "New", nullptr);
    // An INI file in the temporary folder keeps the test away from the preferences of the person
    // running it.
    PreferenceStore preferences{std::make_unique<QSettings>(
        QString::fromStdString((folder / "preferences.ini").string()), QSettings::IniFormat)};
    ShellState shell(true, std::nullopt);
    WorkspaceCommandHooks hooks;
    hooks.canGoBack = [&] { return workspace.canGoBack(); };
    TollinCommands commands(shell, hooks);
    QObject::connect(&workspace, &Workspace::screenChanged, &commands, &TollinCommands::refresh);
    // The workspace's part, as the application hands it to the palette.
    SearchPalette palette(
        shell,
        SearchPalette::Hooks{[&] { return workspace.searchIndex(); },
                             [&](const SearchResult::Destination& destination) {
                                 return workspace.open(destination);
                             },
                             [&](const std::string& id) { return workspace.tree(id); }},
        preferences);
    closeRunPaneOnLeavingScreen(workspace, shell, &palette, &commands);

    // The palette is up when a result is chosen in the application, so the flag is set before open
    // is called directly.
    shell.setShowsSearch(true);
    palette.open(SearchResult::Destination(
        SearchResult::RunDestination{project.id, node.id, run.id, conversation.id}));
    // The destination names the conversation, so opening it must have moved the workspace there.
    // Without this the later step to home would leave no screen behind.
    ASSERT_TRUE(workspace.screen() == Screen::conversation(conversation.id));
    ExperimentTree* tree = workspace.tree(project.id);
    ASSERT_NE(tree, nullptr);
    // The precondition of the whole test: the rows must still be on their way. Had they landed
    // already, the pane would have no late moment at which to rise, and the checks below would
    // prove nothing.
    ASSERT_TRUE(tree->reloading());
    workspace.navigate(Screen::home());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tree->reloading(); }, 10000));
    // The check below is that something did not happen, so events that the landing put in the
    // queue are delivered first; otherwise it could pass merely by looking too early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell.showsRunTail());
    for (QAction* command : {commands.home(), commands.library(), commands.search(),
                             commands.newProject(), commands.back()})
        EXPECT_TRUE(command->isEnabled()) << command->text().toStdString();
    workspace.closeAll();
}

// A run result of the search palette raises the run pane over its conversation, which holds
// the window's commands off; the pane's Escape and its close button each let it go, and every
// command comes back.
TEST(TollinCommands, RunPaneFromThePaletteGivesTheCommandsBackWhenClosed)
{
    test::TemporaryFolder folder;
    auto store = std::make_shared<ProjectStore>(folder / "db.sqlite");
    Project project = store->createProject("vision", {(folder / "vision").string()});
    Experiment node{newId(), project.id, std::nullopt, "warmup", "tollin/warmup", "Warmup", "",
                    "train", false, std::nullopt, 1};
    store->insertExperiment(node);
    tollin::Run run = store->createRun(newId(), node, "abc", folder / "r1");
    store->finishRun(run.id, tollin::Run::Status::succeeded, 0, std::nullopt);
    ExperimentTree tree{Lab{store, project, folder / "Runs", "/nonexistent"}};
    PreferenceStore preferences{std::make_unique<QSettings>(
        QString::fromStdString((folder / "preferences.ini").string()), QSettings::IniFormat)};
    ShellState shell(true, std::nullopt);
    // Empty hooks leave Back with nothing to ask, and so it is missing from the commands compared
    // in this test.
    TollinCommands commands(shell, WorkspaceCommandHooks{});
    SessionModel session{Harness::claudeCode(),
                         [](auto done) { done(Outcome<SessionModel::Environment>::success({})); }};
    ConversationView::Context context;
    context.title = "Tune";
    context.project = QString("vision");
    context.tree = &tree;
    context.folders = {folder / "vision"};
    context.preferences = &preferences;
    ConversationView view(&session, &shell, context);
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Makes the view the active window, which keyboard focus in the composer needs.
    QApplication::setActiveWindow(&view);
    // Stands in for the workspace with the one tree: opening a destination just selects the
    // experiment and reports success, and the tree is returned whatever id is asked for. The node
    // is captured by reference and must outlive the palette.
    SearchPalette palette(shell,
                          SearchPalette::Hooks{[store] { return SearchIndex(store); },
                                               [&](const SearchResult::Destination&) {
                                                   tree.setSelection(node.id);
                                                   return true;
                                               },
                                               [&](const std::string&) { return &tree; }},
                          preferences);
    // Returns the states in a fixed order instead of one verdict, so a failed comparison shows
    // which command is off. The four entries must match the length of the two vectors below.
    auto commandsOn = [&] {
        std::vector<bool> on;
        for (QAction* command : {commands.home(), commands.library(), commands.search(),
                                 commands.newProject()})
            on.push_back(command->isEnabled());
        return on;
    };
    const std::vector<bool> all(4, true), none(4, false);

    struct Close {
        const char* how;
        std::function<void()> close;
    };
    const std::vector<Close> closes = {
        {"Escape", [&] { QTest::keyClick(view.composer()->editor(), Qt::Key_Escape); }},
        {"close button",
         [&] { QTest::mouseClick(view.runPane()->closeButton(), Qt::LeftButton); }},
    };
    // Both ways of closing run over the same view and tree. The second round therefore also shows
    // that the pane can be raised again after it was closed, this time with the run's row already
    // there.
    for (const Close& c : closes) {
        SCOPED_TRACE(c.how);
        shell.setShowsSearch(true);
        palette.open(SearchResult::Destination(
            SearchResult::RunDestination{project.id, node.id, run.id, std::nullopt}));
        // The first time, the run's row comes with the reload the palette started.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tree.reloading(); }, 10000));
        EXPECT_TRUE(shell.showsRunTail());
        EXPECT_TRUE(view.showsRunPane());
        EXPECT_EQ(commandsOn(), none);
        // The Escape is sent to the composer's editor and not to the pane: the pane has to close
        // while the person's cursor is in the text.
        view.composer()->editor()->setFocus();
        c.close();
        EXPECT_FALSE(shell.showsRunTail());
        EXPECT_FALSE(view.showsRunPane());
        EXPECT_EQ(commandsOn(), all);
    }
}

// A shown and active window with the menus installed, and counters in place of the screens that
// Back and the library would open. Members are initialised in the order they are declared, so the
// window must stay above the quit action that takes it as parent, and the shell above the window
// so that it outlives it.
struct MenuWindow {
    ShellState shell{true, std::nullopt};
    int goneBack = 0;
    int searchedLibrary = 0;
    QMainWindow window;
    TollinCommands* commands;
    QAction* quit = new QAction("Quit", &window);

    MenuWindow()
    {
        WorkspaceCommandHooks hooks;
        // Always true, so that an overlay is the one thing that can hold Back off in these tests.
        hooks.canGoBack = [] { return true; };
        // The hooks keep the address of this object, so a MenuWindow must stay where it was built;
        // a copy would count into the original.
        hooks.goBack = [this] { ++goneBack; };
        hooks.goLibrary = [this] { ++searchedLibrary; };
        commands = new TollinCommands(shell, hooks, &window);
        commands->install(*window.menuBar(), quit);
        window.setCentralWidget(new QWidget);
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        // Qt matches window shortcuts only in the active window, so without this wait the keys
        // could be lost and the tests that expect no action would pass for the wrong reason.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

// The shortcuts as the platform delivers them: with the search palette up only Settings and the
// sidebar act, and Settings takes the palette down.
TEST(MenuKeys, ShortcutsFollowTheOverlay)
{
    MenuWindow w;
    // Keys go to a plain child widget, not to the actions, so they take the way through the
    // shortcut matching, where a disabled action does not fire.
    QWidget* target = w.window.centralWidget();
    EXPECT_EQ(w.commands->toggleSidebar()->text(), "Hide Sidebar");
    QTest::keyClick(target, Qt::Key_Backslash, Qt::ControlModifier);
    EXPECT_FALSE(w.shell.sidebarVisible());
    EXPECT_EQ(w.commands->toggleSidebar()->text(), "Show Sidebar");

    QTest::keyClick(target, Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(w.shell.showsSearch());
    // Back, library and New Project are tried in turn under the palette. The counters and the flag
    // must stay untouched, though the same Back and New Project keys work further down.
    QTest::keyClick(target, Qt::Key_BracketLeft, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(target, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(w.goneBack, 0);
    EXPECT_EQ(w.searchedLibrary, 0);
    EXPECT_FALSE(w.shell.showsCreateProject());
    QTest::keyClick(target, Qt::Key_Backslash, Qt::ControlModifier);
    EXPECT_TRUE(w.shell.sidebarVisible());

    QTest::keyClick(target, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(w.shell.showsSettings());
    EXPECT_FALSE(w.shell.showsSearch());

    // Settings is an overlay of its own and would hold Back off just as the palette did, so it is
    // lowered before the keys are tried again.
    w.shell.setShowsSettings(false);
    QTest::keyClick(target, Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(w.goneBack, 1);
    QTest::keyClick(target, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(w.shell.showsCreateProject());
    // The create-project sheet disables Settings too.
    QTest::keyClick(target, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_FALSE(w.shell.showsSettings());
}

// MenuWindow supplies neither a screen ahead nor a shown project, and the last two checks expect
// Forward and New Conversation to be off for that reason. The titles are compared in order, with
// the ampersands that mark their mnemonics.
TEST(MenuKeys, MenusOfTheWindow)
{
    MenuWindow w;
    QStringList titles;
    for (QAction* menu : w.window.menuBar()->actions())
        titles << menu->text();
    EXPECT_EQ(titles, QStringList({"&File", "&View", "&Go"}));
    EXPECT_EQ(w.commands->settings()->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_EQ(w.commands->search()->shortcut(), QKeySequence("Ctrl+K"));
    EXPECT_EQ(w.commands->forward()->shortcut(), QKeySequence("Ctrl+]"));
    EXPECT_FALSE(w.commands->forward()->isEnabled());
    EXPECT_FALSE(w.commands->newConversation()->isEnabled());
}

} // namespace
} // namespace tollin
