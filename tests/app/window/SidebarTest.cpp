#include "Sidebar.h"

#include "ApplicationPalette.h"
#include "LogCapture.h"
#include "ShellState.h"
#include "TemporaryFolder.h"
#include "Workspace.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QAbstractButton>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

using test::TemporaryFolder;
using test::LogCapture;

// A workspace over a store of two projects: the first with three conversations (one archived),
// the second collapsed.
struct SidebarFixture {
    TemporaryFolder folder;
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "db.sqlite");
    Project first = store->createProject("vandrel-tollin", {"/src/tollin"});
    Project second = store->createProject("rubric", {"/src/rubric"});
    Conversation older = store->createConversation(first.id, "Fix the eval suite", "Claude Code");
    Conversation newer = store->createConversation(first.id, "Sweep learning rates", "Codex");
    Conversation archived = store->createConversation(first.id, "Old idea", "Codex");
    Conversation hidden = store->createConversation(second.id, "Hidden", "Codex");
    std::unique_ptr<Workspace> workspace;
    ShellState shell{true, std::nullopt};

    SidebarFixture()
    {
        store->setConversationArchived(archived.id, true);
        store->setCollapsed(second.id, true);
        workspace = std::make_unique<Workspace>(
            store, Harness::all(), Harness::claudeCode(),
            [](OutcomeHandler<std::map<std::string, std::string>> done) {
                done(Outcome<std::map<std::string, std::string>>::success({}));
            },
            false, std::nullopt, folder / "Runs", folder / "New", nullptr);
    }
    ~SidebarFixture() { workspace->closeAll(); }

    void settle() { QTest::qWait(1); QCoreApplication::processEvents(); }
};

TEST(ProjectList, RowsOfTheStore)
{
    SidebarFixture f;
    ProjectList list(*f.workspace);
    ASSERT_EQ(list.projectRows().size(), 2u);
    EXPECT_EQ(list.projectRows()[0]->project().name, "vandrel-tollin");
    EXPECT_EQ(list.projectRows()[1]->project().name, "rubric");
    QStringList titles;
    for (ConversationRow* row : list.conversationRows())
        titles << row->title();
    // Newest first; the archived one and the collapsed project's are not listed.
    EXPECT_EQ(titles, QStringList({"Sweep learning rates", "Fix the eval suite"}));
    for (ConversationRow* row : list.conversationRows()) {
        EXPECT_EQ(row->state(), StatusDot::State::none);
        EXPECT_TRUE(row->canArchive());
        EXPECT_FALSE(row->isSelected());
    }
    EXPECT_EQ(list.projectRows()[0]->running(), 0);
    QMenu* menu = list.projectRows()[0]->makeContextMenu(); // the row owns it
    EXPECT_EQ(menu->actions()[2]->text(), "Archived Conversations");

    // Opening selects; restoring expands nothing here but lists and shows the conversation.
    list.conversationRows()[1]->setHovered(false);
    QTest::mouseClick(list.conversationRows()[1], Qt::LeftButton, {}, QPoint(60, 14));
    EXPECT_TRUE(list.conversationRow(f.older.id)->isSelected());
    menu->actions()[2]->menu()->actions()[0]->trigger();
    f.settle();
    EXPECT_EQ(list.conversationRows().size(), 3u);
    EXPECT_EQ(*f.workspace->screen().conversationId(), f.archived.id);

    // Expanding the collapsed project brings its conversation in.
    QTest::mouseClick(list.projectRows()[1], Qt::LeftButton, {}, QPoint(60, 14));
    f.settle();
    EXPECT_EQ(list.conversationRows().size(), 4u);
}

TEST(ProjectList, RenameWithABlankNameKeepsTheOld)
{
    SidebarFixture f;
    QWidget window;
    auto* list = new ProjectList(*f.workspace, &window);
    window.show();
    struct Case {
        QString typed;
        std::string name;
    };
    for (const Case& c : {Case{"   ", "vandrel-tollin"}, Case{" tollin 2 ", "tollin 2"}}) {
        list->rename(f.workspace->projects()[0]);
        auto* dialog = window.findChild<QDialog*>("renameProject");
        ASSERT_TRUE(dialog);
        auto* field = dialog->findChild<QLineEdit*>();
        EXPECT_EQ(field->placeholderText(), "Name");
        field->setText(c.typed);
        dialog->accept();
        f.settle();
        EXPECT_EQ(f.workspace->projects()[0].name, c.name);
    }
}

TEST(ProjectList, RemoveAsksFirst)
{
    SidebarFixture f;
    QWidget window;
    auto* list = new ProjectList(*f.workspace, &window);
    window.show();
    for (const char* answer : {"Cancel", "Remove"}) {
        list->remove(f.workspace->projects()[1]);
        auto* alert = window.findChild<QMessageBox*>("removeProject");
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->text(), "Remove rubric from Tollin?");
        for (QAbstractButton* button : alert->buttons())
            if (button->text() == answer)
                button->click();
        f.settle();
    }
    ASSERT_EQ(f.workspace->projects().size(), 1u);
    EXPECT_EQ(list->projectRows().size(), 1u);
}

// A failure of the workspace is logged, never shown: renaming a project the store no longer has.
TEST(ProjectList, FailuresAreLogged)
{
    LogCapture log;
    logListFailure("rename the project", std::runtime_error("gone"));
    const auto lines = LogCapture::lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("could not rename the project: gone"), std::string::npos) << lines[0];
}

TEST(Sidebar, NavigationFollowsTheWorkspace)
{
    SidebarFixture f;
    Sidebar sidebar(*f.workspace, f.shell);
    sidebar.resize(240, 600);
    sidebar.show();
    EXPECT_TRUE(sidebar.homeRow()->isSelected());
    EXPECT_FALSE(sidebar.backButton()->isEnabled());
    EXPECT_FALSE(sidebar.forwardButton()->isEnabled());
    QTest::mouseClick(sidebar.libraryRow(), Qt::LeftButton, {}, QPoint(40, 14));
    EXPECT_TRUE(sidebar.libraryRow()->isSelected());
    EXPECT_FALSE(sidebar.homeRow()->isSelected());
    EXPECT_TRUE(sidebar.backButton()->isEnabled());
    QTest::mouseClick(sidebar.backButton(), Qt::LeftButton);
    EXPECT_TRUE(sidebar.homeRow()->isSelected());
    EXPECT_TRUE(sidebar.forwardButton()->isEnabled());
    const auto history = f.workspace->backStack().size();
    QTest::mouseClick(sidebar.homeRow(), Qt::LeftButton, {}, QPoint(40, 14));
    EXPECT_EQ(f.workspace->backStack().size(), history);

    sidebar.newProjectRow()->setHovered(true);
    EXPECT_EQ(sidebar.newProjectRow()->shownKeys(), "Ctrl+N");
    sidebar.homeRow()->setHovered(true);
    EXPECT_EQ(sidebar.homeRow()->shownKeys(), "");
    EXPECT_EQ(sidebar.hideButton()->toolTip().count('\\'), 1);

    f.shell.setShowsSearch(true);
    QTest::mouseClick(sidebar.settingsButton(), Qt::LeftButton);
    EXPECT_FALSE(f.shell.showsSearch());
    EXPECT_TRUE(f.shell.showsSettings());
    QTest::mouseClick(sidebar.hideButton(), Qt::LeftButton);
    EXPECT_FALSE(f.shell.sidebarVisible());
}

TEST(Sidebar, Pictures)
{
    for (bool dark : {false, true}) {
        applyApplicationPalette(dark);
        SidebarFixture f;
        f.workspace->navigate(Workspace::Screen::conversation(f.newer.id));
        Sidebar sidebar(*f.workspace, f.shell);
        sidebar.resize(240, 420);
        sidebar.show();
        sidebar.projectList()->projectRows()[0]->setHovered(true);
        sidebar.newProjectRow()->setHovered(true);
        const QString folder = QCoreApplication::applicationDirPath() + "/grabs";
        QDir().mkpath(folder);
        EXPECT_TRUE(sidebar.grab().save(folder + (dark ? "/sidebar-dark.png" : "/sidebar-light.png")));
    }
    applyApplicationPalette(false);
}

} // namespace
} // namespace tollin
