#include "Sidebar.h"

#include "ApplicationPalette.h"
#include "HostileText.h"
#include "LogCapture.h"
#include "Motion.h"
#include "ShellState.h"
#include "TemporaryFolder.h"
#include "Workspace.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace tollin {
namespace {

using test::LogCapture;
using test::TemporaryFolder;

// A workspace over a store of two projects: the first with three conversations (one archived),
// the second collapsed.
struct SidebarFixture {
    TemporaryFolder folder;
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "db.sqlite");
    Project first = store->createProject("vandrel-tollin", {"/src/tollin"});
    Project second = store->createProject("rubric", {"/src/rubric"});
    Conversation older = store->createConversation(first.id, "Fix the eval suite", "Claude Code");
    Conversation newer = store->createConversation(first.id, "Sweep learning rates", "Codex");
    Conversation archived = store->createConversation(first.id, "Old idea & notes", "Codex");
    Conversation hidden = store->createConversation(second.id, "Hidden", "Codex");
    std::unique_ptr<Workspace> workspace;
    ShellState shell{true, std::nullopt};

    // With agents started, the shell's environment is held back until `environment` answers.
    OutcomeHandler<std::map<std::string, std::string>> environment;

    explicit SidebarFixture(bool startsAgents = false)
    {
        Motion::shared().setFrozen(true); // no rows moving between the steps of a test
        store->setConversationArchived(archived.id, true);
        store->setCollapsed(second.id, true);
        workspace = std::make_unique<Workspace>(
            store, Harness::all(), Harness::claudeCode(),
            [this, startsAgents](OutcomeHandler<std::map<std::string, std::string>> done) {
                if (startsAgents)
                    environment = std::move(done);
                else
                    done(Outcome<std::map<std::string, std::string>>::success({}));
            },
            startsAgents, std::nullopt, folder / "Runs", folder / "New", nullptr);
    }
    ~SidebarFixture()
    {
        workspace->closeAll();
        Motion::shared().setFrozen(false);
    }

    void settle()
    {
        QTest::qWait(1);
        QCoreApplication::processEvents();
    }
};

// A list shown at the sidebar's width, with what it draws.
struct ShownList {
    ProjectList list;
    explicit ShownList(Workspace& workspace) : list(workspace)
    {
        list.resize(240, 600);
        list.show();
    }
    void click(const QPoint& at) { QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at); }
    QStringList titles() const
    {
        QStringList titles;
        for (const ConversationRow& row : list.conversationRows())
            titles << row.title;
        return titles;
    }
};

QStringList menuItems(QMenu* menu)
{
    QStringList items;
    for (QAction* action : menu->actions())
        items << (action->isSeparator() ? "-" : action->text());
    return items;
}

TEST(ProjectList, RowsOfTheStore)
{
    SidebarFixture f;
    ShownList shown(*f.workspace);
    ProjectList& list = shown.list;
    ASSERT_EQ(list.projectRows().size(), 2u);
    EXPECT_EQ(list.projectRows()[0].project.name, "vandrel-tollin");
    EXPECT_EQ(list.projectRows()[1].project.name, "rubric");
    // Newest first; the archived one and the collapsed project's are not listed.
    EXPECT_EQ(shown.titles(), QStringList({"Sweep learning rates", "Fix the eval suite"}));
    for (const ConversationRow& row : list.conversationRows()) {
        EXPECT_EQ(row.state, StatusDot::State::none);
        EXPECT_TRUE(row.canArchive);
        EXPECT_FALSE(row.selected);
    }
    EXPECT_EQ(list.projectRows()[0].running, 0);
    // Heading, first project and its two conversations, then the collapsed project: 2 apart
    // within a group and 8 more between groups.
    using Kind = ProjectList::Item::Kind;
    std::vector<std::pair<Kind, int>> laidOut;
    for (const ProjectList::Item& item : list.items())
        laidOut.emplace_back(item.kind, item.top);
    EXPECT_EQ(laidOut, (std::vector<std::pair<Kind, int>>{{Kind::heading, 12},
                                                          {Kind::project, 34},
                                                          {Kind::conversation, 64},
                                                          {Kind::conversation, 94},
                                                          {Kind::project, 132}}));
    std::unique_ptr<QMenu> menu(list.makeProjectMenu(0));
    EXPECT_EQ(menu->actions()[2]->text(), "Archived Conversations");

    // Opening selects; restoring expands nothing here but lists and shows the conversation.
    shown.click(list.conversationRect(f.older.id).topLeft() + QPoint(60, 14));
    EXPECT_TRUE(list.conversationRow(f.older.id)->selected);
    EXPECT_FALSE(list.conversationRow(f.newer.id)->selected);
    // The title is shown as it stands: its "&" is no key of the menu.
    QAction* restore = menu->actions()[2]->menu()->actions()[0];
    EXPECT_EQ(restore->text(), "Old idea && notes");
    EXPECT_TRUE(QKeySequence::mnemonic(restore->text()).isEmpty());
    restore->trigger();
    f.settle();
    EXPECT_EQ(list.conversationRows().size(), 3u);
    EXPECT_EQ(*f.workspace->screen().conversationId(), f.archived.id);
    EXPECT_TRUE(list.conversationRow(f.archived.id)->selected);

    // Expanding the collapsed project brings its conversation in.
    shown.click(list.projectRect(1).topLeft() + QPoint(60, 14));
    f.settle();
    EXPECT_EQ(list.conversationRows().size(), 4u);
    EXPECT_FALSE(list.projectRows()[1].project.collapsed);
}

// The buttons a row shows under the pointer take their clicks; the rest of the row does its own.
TEST(ProjectList, RowButtonsTakeTheirClicks)
{
    SidebarFixture f;
    ShownList shown(*f.workspace);
    ProjectList& list = shown.list;

    // The archive button archives without opening.
    const QRect newer = list.conversationRect(f.newer.id);
    shown.click(ConversationRow::archiveRect(newer).center());
    f.settle();
    EXPECT_FALSE(list.conversationRow(f.newer.id));
    EXPECT_EQ(f.workspace->screen().is(), Workspace::Screen::Case::home);

    // The plus button starts a conversation in the collapsed project, expanding it first.
    const std::size_t before = f.workspace->openConversations(f.second.id).size();
    shown.click(ProjectRow::plusRect(list.projectRect(1)).center());
    f.settle();
    EXPECT_EQ(f.workspace->openConversations(f.second.id).size(), before + 1);
    EXPECT_FALSE(list.projectRows()[1].project.collapsed);
    ASSERT_TRUE(f.workspace->screen().conversationId());
    EXPECT_TRUE(list.conversationRow(*f.workspace->screen().conversationId())->selected);

    // The tile and the name collapse.
    shown.click(ProjectRow::tileRect(list.projectRect(0)).center());
    f.settle();
    EXPECT_TRUE(list.projectRows()[0].project.collapsed);
    EXPECT_EQ(shown.titles().size(), static_cast<int>(before + 1));

    // Moving over a row hovers it; leaving the list hovers nothing.
    QTest::mouseMove(list.viewport(), list.projectRect(1).center());
    EXPECT_EQ(list.hoveredItem(), list.itemAt(list.projectRect(1).center()));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(list.viewport(), &leave);
    EXPECT_EQ(list.hoveredItem(), -1);
    EXPECT_EQ(list.itemAt(QPoint(100, 20)), -1); // the heading is no row
}

// The rows are built again between a press and its release (a conversation came back from the
// archive above the pressed one): the release lands on the row that took the pressed one's place,
// which the person never pressed, so it neither opens nor archives it. A row that stayed under
// the pointer still takes the click.
TEST(ProjectList, ARowThatMovedUnderAPressIsNotClicked)
{
    struct Case {
        const char* name;
        bool onArchiveButton;
        bool rowsChange;
    };
    for (const Case& c :
         {Case{"open, rows change", false, true}, Case{"archive, rows change", true, true},
          Case{"open, rows built again unchanged", false, false}}) {
        SCOPED_TRACE(c.name);
        SidebarFixture f;
        ShownList shown(*f.workspace);
        ProjectList& list = shown.list;
        const QRect row = list.conversationRect(f.newer.id);
        const QPoint at =
            c.onArchiveButton ? ConversationRow::archiveRect(row).center() : row.center();
        QTest::mouseMove(list.viewport(), at);
        QTest::mousePress(list.viewport(), Qt::LeftButton, {}, at);
        if (c.rowsChange)
            f.store->setConversationArchived(f.archived.id, false);
        f.workspace->reload();
        f.settle();
        const std::string under = list.conversationRows()[0].id;
        ASSERT_EQ(under, c.rowsChange ? f.archived.id : f.newer.id);
        QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, at);
        f.settle();

        if (!c.rowsChange) {
            ASSERT_TRUE(f.workspace->screen().conversationId());
            EXPECT_EQ(*f.workspace->screen().conversationId(), f.newer.id);
            continue;
        }
        EXPECT_EQ(f.workspace->screen().is(), Workspace::Screen::Case::home);
        EXPECT_TRUE(list.conversationRow(f.archived.id));
        EXPECT_TRUE(list.conversationRow(f.newer.id));
        // The next click acts on the row now shown there.
        shown.click(at);
        f.settle();
        if (c.onArchiveButton) {
            EXPECT_FALSE(list.conversationRow(f.archived.id));
        } else {
            ASSERT_TRUE(f.workspace->screen().conversationId());
            EXPECT_EQ(*f.workspace->screen().conversationId(), f.archived.id);
        }
    }
}

TEST(ProjectList, ContextMenus)
{
    SidebarFixture f;
    ShownList shown(*f.workspace);
    ProjectList& list = shown.list;
    std::unique_ptr<QMenu> first(list.makeProjectMenu(0));
    EXPECT_EQ(menuItems(first.get()),
              QStringList({"New Conversation", "Collapse", "Archived Conversations", "-", "Rename…",
                           "Remove from Tollin…"}));
    std::unique_ptr<QMenu> second(list.makeProjectMenu(1));
    EXPECT_EQ(menuItems(second.get()),
              QStringList({"New Conversation", "Expand", "-", "Rename…", "Remove from Tollin…"}));
    second->actions()[1]->trigger();
    f.settle();
    EXPECT_FALSE(list.projectRows()[1].project.collapsed);

    std::unique_ptr<QMenu> conversation(list.makeConversationMenu(f.older.id));
    ASSERT_EQ(menuItems(conversation.get()), QStringList({"Archive"}));
    EXPECT_TRUE(conversation->actions()[0]->isEnabled());
    conversation->actions()[0]->trigger();
    f.settle();
    EXPECT_FALSE(list.conversationRow(f.older.id));
}

TEST(ProjectList, ImportPromptUnderItsProject)
{
    SidebarFixture f;
    ShownList shown(*f.workspace);
    ProjectList& list = shown.list;
    f.workspace->setImportable({SessionInfo{"s1", "/", std::nullopt, std::nullopt},
                                SessionInfo{"s2", "/", std::nullopt, std::nullopt}},
                               Harness::codex(), f.second.id);
    f.settle();
    ASSERT_EQ(list.importPrompts().size(), 1u);
    EXPECT_EQ(list.importPrompts()[0].label(), "Import 2 conversations");
    EXPECT_EQ(list.importPrompts()[0].toolTip(),
              "Import the 2 conversations Codex had in this folder");
    // It follows its project's row even while the project is collapsed.
    EXPECT_EQ(list.items().back().kind, ProjectList::Item::Kind::prompt);
    EXPECT_EQ(list.promptRect(0).top(), list.projectRect(1).bottom() + 1 + 2);

    shown.click(ImportPastPrompt::closeRect(list.promptRect(0)).center());
    f.settle();
    EXPECT_TRUE(list.importPrompts().empty());
    EXPECT_TRUE(f.workspace->importable().empty());
}

// A menu takes a tab in an item's text for the start of its shortcut: an archived conversation
// titled from a pasted log line must not show half its title as a key.
TEST(ProjectList, ArchivedTitlesWithTabsStayWhole)
{
    SidebarFixture f;
    f.store->renameConversation(f.archived.id, "step 400\tloss nan\tlr 3e-4");
    f.workspace->reload();
    ShownList shown(*f.workspace);
    std::unique_ptr<QMenu> menu(shown.list.makeProjectMenu(0));
    QAction* restore = menu->actions()[2]->menu()->actions()[0];
    EXPECT_EQ(restore->text(), "step 400 loss nan lr 3e-4");
    restore->trigger();
    f.settle();
    EXPECT_EQ(*f.workspace->screen().conversationId(), f.archived.id);
}

// A conversation's change of state redraws its row and nothing else.
TEST(ProjectList, StateChangeRedrawsOneRow)
{
    SidebarFixture f;
    ShownList shown(*f.workspace);
    ProjectList& list = shown.list;
    Motion::shared().setFrozen(true);
    f.settle();
    struct Case {
        StatusDot::State state;
        int rows;
    };
    for (const Case& c : {Case{StatusDot::State::failed, 1}, Case{StatusDot::State::failed, 0},
                          Case{StatusDot::State::live, 1}, Case{StatusDot::State::none, 1}}) {
        const auto painted = list.paintedRows();
        const int builds = list.builds();
        list.setConversationState(f.older.id, c.state);
        f.settle();
        EXPECT_EQ(list.conversationRow(f.older.id)->state, c.state);
        EXPECT_EQ(list.paintedRows() - painted, c.rows);
        EXPECT_EQ(list.builds(), builds);
    }
    Motion::shared().setFrozen(false);
}

// A project's count of working conversations follows its sessions whether or not the project
// shows their rows: collapsed, the count is all the list tells of them.
TEST(ProjectList, WorkingCountFollowsSessionsOfACollapsedProject)
{
    for (const bool collapsed : {false, true}) {
        SCOPED_TRACE(collapsed ? "collapsed" : "expanded");
        SidebarFixture f(true);
        // A project over a folder that is there, so that its agent starts.
        const Project lab = f.store->createProject("lab", {f.folder.path()});
        const Conversation tune = f.store->createConversation(lab.id, "Tune", "Claude Code");
        f.workspace->reload();
        if (collapsed)
            f.workspace->setCollapsed(true, lab.id);
        ShownList shown(*f.workspace);
        ProjectList& list = shown.list;
        SessionModel* session = f.workspace->session(tune.id);
        ASSERT_TRUE(session);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(f.environment); }));
        session->send("Tune the learning rate");
        ASSERT_TRUE(session->isWorking());
        f.settle();
        ASSERT_EQ(list.projectRows()[2].project.id, lab.id);
        EXPECT_EQ(list.projectRows()[2].running, 1);
        EXPECT_EQ(list.conversationRow(tune.id) == nullptr, collapsed);

        // The agent cannot start: the turn is over without a change to the conversations.
        const int builds = list.builds();
        f.environment(Outcome<std::map<std::string, std::string>>::failure(
            std::make_exception_ptr(std::runtime_error("no shell"))));
        f.settle();
        ASSERT_FALSE(session->isWorking());
        EXPECT_EQ(list.projectRows()[2].running, 0);
        EXPECT_EQ(list.builds(), builds);
        if (!collapsed) {
            EXPECT_EQ(list.conversationRow(tune.id)->state, StatusDot::State::failed);
        }
    }
}

// Live dots pulse together, redrawing only their rows, unless motion is reduced or the
// screenshot mode froze them.
TEST(ProjectList, PulseFollowsMotion)
{
    struct Case {
        bool reduced, frozen, pulsing;
    };
    for (const Case& c :
         {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}}) {
        SidebarFixture f;
        ShownList shown(*f.workspace);
        ProjectList& list = shown.list;
        Motion::shared().setReduced(c.reduced);
        Motion::shared().setFrozen(c.frozen);
        list.setConversationState(f.newer.id, StatusDot::State::live);
        EXPECT_EQ(list.isPulsing(), c.pulsing) << c.reduced << c.frozen;
        f.settle();
        const auto painted = list.paintedRows();
        const auto paints = list.paints();
        double dimmest = 1.0;
        for (int i = 0; i < 25; ++i) {
            QTest::qWait(20);
            dimmest = std::min(dimmest, list.dotOpacity());
        }
        EXPECT_EQ(list.paintedRows() - painted, list.paints() - paints); // one row per paint
        if (c.pulsing) {
            EXPECT_LT(dimmest, 0.9);
            EXPECT_GE(dimmest, StatusDot::dimmest - 1e-9);
        } else {
            EXPECT_EQ(dimmest, 1.0);
            EXPECT_EQ(list.paintedRows(), painted);
        }
        Motion::shared().setReduced(false);
        Motion::shared().setFrozen(false);
        EXPECT_TRUE(list.isPulsing());
        list.setConversationState(f.newer.id, StatusDot::State::failed);
        EXPECT_FALSE(list.isPulsing());
        EXPECT_EQ(list.dotOpacity(), 1.0);
    }
}

// Expanding turns the chevron and moves the rows in: animated, only faded under reduced motion
// (the chevron turning at once), and at once in the screenshot mode.
TEST(ProjectList, ExpandingAnimates)
{
    struct Case {
        bool reduced, frozen, turning, moving;
    };
    for (const Case& c : {Case{false, false, true, true}, Case{true, false, false, true},
                          Case{false, true, false, false}}) {
        SidebarFixture f;
        ShownList shown(*f.workspace);
        ProjectList& list = shown.list;
        Motion::shared().setReduced(c.reduced);
        Motion::shared().setFrozen(c.frozen);
        EXPECT_EQ(list.chevronTurn(1), 0);
        list.toggleCollapsed(1);
        f.settle();
        ASSERT_FALSE(list.projectRows()[1].project.collapsed);
        EXPECT_EQ(list.chevronTurn(1) < 90, c.turning) << c.reduced << c.frozen;
        EXPECT_EQ(list.isAnimating(), c.moving) << c.reduced << c.frozen;
        // Built again while they move (a session changed): the rows go on moving.
        list.build();
        EXPECT_EQ(list.isAnimating(), c.moving);
        EXPECT_FALSE(list.viewport()->grab().isNull());
        QTest::qWait(400);
        EXPECT_EQ(list.chevronTurn(1), 90);
        EXPECT_FALSE(list.isAnimating());
        Motion::shared().setReduced(false);
        Motion::shared().setFrozen(false);
    }
}

// Assistive technology sees every row with its name, and a conversation's "Archive" action.
TEST(ProjectList, AccessibleRows)
{
    SidebarFixture f;
    ShownList shown(*f.workspace);
    ProjectList& list = shown.list;
    QAccessibleInterface* whole = QAccessible::queryAccessibleInterface(&list);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->childCount(), 5);
    QStringList names;
    for (int i = 0; i < whole->childCount(); ++i)
        names << whole->child(i)->text(QAccessible::Name);
    EXPECT_EQ(names, QStringList({"Projects", "vandrel-tollin", "Sweep learning rates",
                                  "Fix the eval suite", "rubric"}));
    QAccessibleInterface* project = whole->child(4);
    EXPECT_EQ(project->text(QAccessible::Value), "Collapsed");
    EXPECT_EQ(project->text(QAccessible::Description), "Shows its conversations");
    EXPECT_TRUE(project->state().expandable);
    EXPECT_EQ(whole->indexOfChild(project), 4);

    QAccessibleInterface* row = whole->child(3);
    ASSERT_TRUE(row->actionInterface());
    EXPECT_TRUE(row->actionInterface()->actionNames().contains("Archive"));
    row->actionInterface()->doAction("Archive");
    f.settle();
    EXPECT_FALSE(list.conversationRow(f.older.id));
    ASSERT_EQ(whole->childCount(), 4);
    whole->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(*f.workspace->screen().conversationId(), f.newer.id);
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
    ASSERT_EQ(list->projectRows().size(), 1u);
    EXPECT_EQ(list->projectRows()[0].project.name, "vandrel-tollin");
    EXPECT_EQ(list->items().back().kind, ProjectList::Item::Kind::conversation);
}

// A project's name and folders are the person's own text: the row's tooltips and the removal's
// question show them as written, never as markup.
TEST(ProjectList, OutsideNamesShowAsWritten)
{
    for (const QString& name : test::hostileNames()) {
        SCOPED_TRACE(name.toStdString());
        SidebarFixture f;
        const std::string raw = name.toStdString();
        const Project project = f.store->createProject(raw, {"/src/" + raw, "/src/other"});
        f.workspace->reload();
        QWidget window;
        auto* list = new ProjectList(*f.workspace, &window);
        list->resize(240, 600);
        window.show();
        f.settle();
        std::optional<std::size_t> index;
        for (std::size_t i = 0; i < list->projectRows().size(); ++i)
            if (list->projectRows()[i].project.id == project.id)
                index = i;
        ASSERT_TRUE(index);
        const QRect row = list->projectRect(*index);
        struct Spot {
            QPoint at;
            std::string shown;
        } spots[] = {{QPoint(row.left() + 40, row.center().y()), "/src/" + raw + "\n/src/other"},
                     {ProjectRow::plusRect(row).center(), "New conversation in " + raw}};
        for (const Spot& spot : spots) {
            QHelpEvent help(QEvent::ToolTip, spot.at, list->viewport()->mapToGlobal(spot.at));
            QCoreApplication::sendEvent(list->viewport(), &help);
            EXPECT_EQ(test::shownToolTip().toStdString(), spot.shown);
            QToolTip::hideText();
        }

        list->remove(project);
        auto* alert = window.findChild<QMessageBox*>("removeProject");
        ASSERT_TRUE(alert);
        auto* question = alert->findChild<QLabel*>("qt_msgbox_label");
        ASSERT_TRUE(question);
        EXPECT_EQ(test::shownText(*question).toStdString(), "Remove " + raw + " from Tollin?");
        alert->reject();
        f.settle();
    }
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
        f.workspace->setImportable({SessionInfo{"s1", "/", std::nullopt, std::nullopt}},
                                   Harness::codex(), f.second.id);
        f.settle();
        ProjectList* list = sidebar.projectList();
        list->setConversationState(f.newer.id, StatusDot::State::live);
        list->setConversationState(f.older.id, StatusDot::State::failed);
        sidebar.newProjectRow()->setHovered(true);
        const QString folder = QCoreApplication::applicationDirPath() + "/grabs";
        QDir().mkpath(folder);
        const QString name = dark ? "/sidebar-dark" : "/sidebar-light";
        list->setHoveredItem(list->itemAt(list->projectRect(0).center()));
        EXPECT_TRUE(sidebar.grab().save(folder + name + ".png"));
        list->setHoveredItem(list->itemAt(list->conversationRect(f.older.id).center()));
        EXPECT_TRUE(sidebar.grab().save(folder + name + "-conversation.png"));
    }
    applyApplicationPalette(false);
}

} // namespace
} // namespace tollin
