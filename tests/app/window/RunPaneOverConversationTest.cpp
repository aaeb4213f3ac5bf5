#include "Composer.h"
#include "ConversationView.h"
#include "ExperimentTree.h"
#include "IconButton.h"
#include "Ids.h"
#include "PaneResizeHandle.h"
#include "PreferenceStore.h"
#include "RunLogView.h"
#include "RunPane.h"
#include "ShellState.h"
#include "SidePanel.h"
#include "TemporaryFolder.h"
#include "Workspace.h"

#include <QApplication>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tollin {
namespace {

// A conversation pane of a project with one finished run, in a window of its own made active,
// the run's pane up on its log.
struct RunPaneUp {
    test::TemporaryFolder folder;
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "db.sqlite");
    Project project = store->createProject("vision", {(folder / "vision").string()});
    Experiment node{newId(), project.id, std::nullopt, "warmup", "tollin/warmup", "Warmup", "",
                    "train", false,      std::nullopt, 1};
    ExperimentTree tree{Lab{store, project, folder / "Runs", "/nonexistent"}};
    PreferenceStore preferences{std::make_unique<QSettings>(
        QString::fromStdString((folder / "preferences.ini").string()), QSettings::IniFormat)};
    ShellState shell{true, std::nullopt};
    SessionModel session{Harness::claudeCode(),
                         [](auto done) { done(Outcome<SessionModel::Environment>::success({})); }};
    std::unique_ptr<ConversationView> view;

    RunPaneUp()
    {
        store->insertExperiment(node);
        tollin::Run run = store->createRun(newId(), node, "abc", folder / "r1");
        store->finishRun(run.id, tollin::Run::Status::succeeded, 0, std::nullopt);
        tree.refresh();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !tree.reloading(); }, 10000));
        tree.setSelection(node.id);
        ConversationView::Context context;
        context.title = "Tune";
        context.project = QString("vision");
        context.tree = &tree;
        context.folders = {folder / "vision"};
        context.preferences = &preferences;
        view = std::make_unique<ConversationView>(&session, &shell, context);
        view->resize(1000, 700);
        view->show();
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return QApplication::focusWidget() == view->composer()->editor(); }));
        shell.setRunTab(RunTab::log);
        shell.setShowsRunTail(true);
        EXPECT_TRUE(view->showsRunPane());
    }
};

// The pane closes on a press of the dimmed backdrop around it, not on one of its own title or of
// a part of it that takes no press, which comes up to the backdrop as well.
TEST(RunPaneOverConversation, OnlyAPressOnTheBackdropClosesIt)
{
    RunPaneUp r;
    RunPane* pane = r.view->runPane();
    struct Press {
        const char* where;
        QWidget* on;
        QPoint at;
        bool closes;
    };
    const Press presses[] = {
        {"the pane's title row", pane, QPoint(pane->width() / 3, 12), false},
        {"the middle of a log with nothing in it", pane, pane->rect().center(), false},
        {"the pane's bottom padding", pane, QPoint(pane->width() / 2, pane->height() - 3), false},
        {"the backdrop", pane->parentWidget(), QPoint(8, 8), true},
    };
    for (const Press& press : presses) {
        SCOPED_TRACE(press.where);
        r.shell.setShowsRunTail(true);
        ASSERT_TRUE(r.view->showsRunPane());
        QTest::mouseClick(press.on, Qt::LeftButton, {}, press.at);
        EXPECT_EQ(r.view->showsRunPane(), !press.closes);
        EXPECT_EQ(r.shell.showsRunTail(), !press.closes);
    }
}

// The log takes the keyboard when it is picked with the pointer; however the pane then closes,
// the keyboard goes back to the composer, where the next keys are typed. Hiding the pane had
// passed it on to the next widget along, a row of the experiments panel.
TEST(RunPaneOverConversation, ClosingGivesTheKeyboardBackToTheComposer)
{
    RunPaneUp r;
    RunPane* pane = r.view->runPane();
    struct Close {
        const char* how;
        std::function<void()> close;
    };
    const Close closes[] = {
        {"Escape", [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
        {"close button", [&] { QTest::mouseClick(pane->closeButton(), Qt::LeftButton); }},
        {"backdrop",
         [&] {
             QTest::mouseClick(pane->parentWidget(), Qt::LeftButton, {}, {8, 8});
         }},
    };
    for (const Close& c : closes) {
        SCOPED_TRACE(c.how);
        r.shell.setShowsRunTail(true);
        ASSERT_TRUE(r.view->showsRunPane());
        QTest::mouseClick(pane->logView(), Qt::LeftButton, {}, pane->logView()->rect().center());
        ASSERT_EQ(QApplication::focusWidget(), pane->logView());
        c.close();
        ASSERT_FALSE(r.view->showsRunPane());
        EXPECT_EQ(QApplication::focusWidget(), r.view->composer()->editor());
        const QString before = r.view->composer()->text();
        QTest::keyClicks(QApplication::focusWidget(), "ab");
        EXPECT_EQ(r.view->composer()->text(), before + "ab");
    }
}

// The pane takes the keyboard from the composer beneath it: what the person typed while it was
// up went on into the draft under the backdrop (and Return would have sent it). Closing gives
// the keyboard back to the composer.
TEST(RunPaneOverConversation, KeysTypedWhileItIsUpStayOutOfTheComposer)
{
    RunPaneUp r; // the composer had the keyboard when the pane came up
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(focused == r.view->runPane() || r.view->runPane()->isAncestorOf(focused))
        << focused->metaObject()->className();
    QTest::keyClicks(focused, "ab");
    EXPECT_EQ(r.view->composer()->text(), "");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(r.view->showsRunPane());
    EXPECT_EQ(QApplication::focusWidget(), r.view->composer()->editor());
}

// The side panel's resize handle lies under the pane like the rest of the conversation, however
// the conversation is laid out again while the pane is up (the window resized, the composer
// growing): a press where the handle lies takes no width from the hidden panel.
TEST(RunPaneOverConversation, ThePanelsHandleStaysUnderIt)
{
    RunPaneUp r;
    PaneResizeHandle* handle = r.view->panelHandle();
    ASSERT_NE(handle, nullptr);
    const double width = r.view->experimentsPanel()->width();
    struct Layout {
        const char* what;
        std::function<void()> change;
    };
    const Layout layouts[] = {
        {"the pane just up", [] {}},
        {"the window resized", [&] { r.view->resize(1100, 720); }},
        {"the composer grown", [&] { r.view->composer()->setText("one\ntwo\nthree\nfour"); }},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        layout.change();
        QApplication::processEvents();
        ASSERT_TRUE(r.view->showsRunPane());
        const QPoint at = handle->geometry().center();
        QWidget* pressed = r.view->childAt(at);
        ASSERT_NE(pressed, nullptr);
        EXPECT_NE(pressed, handle);
        const QPoint local = pressed->mapFrom(r.view.get(), at);
        QTest::mousePress(pressed, Qt::LeftButton, {}, local);
        QTest::mouseMove(pressed, local - QPoint(100, 0));
        QTest::mouseRelease(pressed, Qt::LeftButton, {}, local - QPoint(100, 0));
        EXPECT_EQ(r.view->experimentsPanel()->width(), width);
        EXPECT_TRUE(r.view->showsRunPane());
    }
}
} // namespace
} // namespace tollin
