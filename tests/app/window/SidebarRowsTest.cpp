#include "Motion.h"
#include "SidebarRows.h"

#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

TEST(ImportPastPrompt, Texts)
{
    struct Case {
        std::int64_t count;
        QString label;
        QString tooltip;
    };
    const Case cases[] = {
        {1, "Import 1 conversation", "Import the 1 conversation Codex had in this folder"},
        {0, "Import 0 conversations", "Import the 0 conversations Codex had in this folder"},
        {3, "Import 3 conversations", "Import the 3 conversations Codex had in this folder"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImportPastPrompt::labelText(c.count), c.label);
        EXPECT_EQ(ImportPastPrompt::tooltipText(c.count, "Codex"), c.tooltip);
    }
}

TEST(ImportPastPrompt, CloseShowsOnlyUnderThePointer)
{
    int imported = 0, dismissed = 0;
    ImportPastPrompt prompt(12, "Claude Code", [&] { ++imported; }, [&] { ++dismissed; });
    prompt.resize(120, 28);
    prompt.show();
    EXPECT_FALSE(prompt.closeButton()->isVisible());
    EXPECT_TRUE(prompt.shownLabel().endsWith(QChar(0x2026)));
    prompt.setHovered(true);
    ASSERT_TRUE(prompt.closeButton()->isVisible());
    QTest::mouseClick(prompt.closeButton(), Qt::LeftButton);
    QTest::mouseClick(&prompt, Qt::LeftButton, {}, QPoint(30, 14));
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(imported, 1);
}

// The archive button exists only under the pointer and when the host offers archiving; the
// title makes room for it.
TEST(ConversationRow, ArchiveButtonAndPadding)
{
    struct Case {
        bool archivable, hovered, button;
        int padding;
    };
    const Case cases[] = {
        {false, true, false, 8}, {true, false, false, 8}, {true, true, true, 30}};
    for (const Case& c : cases) {
        int archived = 0, opened = 0;
        std::function<void()> archive;
        if (c.archivable)
            archive = [&] { ++archived; };
        ConversationRow row("A long conversation title that cannot fit", StatusDot::State::none,
                            false, archive, [&] { ++opened; });
        row.resize(200, 28);
        row.show();
        row.setHovered(c.hovered);
        EXPECT_EQ(row.archiveButton()->isVisible(), c.button);
        EXPECT_EQ(row.trailingPadding(), c.padding);
        if (c.button) {
            QTest::mouseClick(row.archiveButton(), Qt::LeftButton);
            EXPECT_EQ(archived, 1);
            EXPECT_EQ(opened, 0);
        }
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(40, 14));
        EXPECT_EQ(opened, 1);
    }
}

TEST(ConversationRow, TitlesLineUpWithAndWithoutDot)
{
    ConversationRow plain("Title", StatusDot::State::none, false, {}, [] {});
    ConversationRow live("Title", StatusDot::State::live, true, {}, [] {});
    plain.resize(200, 28);
    live.resize(200, 28);
    EXPECT_EQ(plain.titleRect().left(), live.titleRect().left());
}

// The live dot pulses unless motion is reduced or the screenshot mode froze it.
TEST(ConversationRow, PulseFollowsMotion)
{
    struct Case {
        bool reduced, frozen, pulsing;
    };
    for (const Case& c : {Case{false, false, true}, Case{true, false, false},
                          Case{false, true, false}}) {
        Motion::shared().setReduced(c.reduced);
        Motion::shared().setFrozen(c.frozen);
        ConversationRow row("Working", StatusDot::State::live, false, {}, [] {});
        row.resize(200, 28);
        row.show();
        EXPECT_EQ(row.dot()->isPulsing(), c.pulsing) << c.reduced << c.frozen;
        Motion::shared().setReduced(false);
        Motion::shared().setFrozen(false);
        EXPECT_TRUE(row.dot()->isPulsing());
    }
}

TEST(ProjectRow, CountMenuAndClicks)
{
    Project project{"p1", "tollin", {"/a", "/b"}, 0, false, true};
    std::vector<Conversation> archived = {{"c1", "p1", "Old idea", "Codex", 0, {}, 5.0}};
    int toggled = 0, started = 0;
    std::string restored;
    ProjectRowActions actions{[&] { ++toggled; }, [&] { ++started; },
                              [&](const Conversation& c) { restored = c.id; }, [] {}, [] {}};
    for (std::int64_t running : {0, 1, 2}) {
        ProjectRow row(project, running, archived, actions);
        EXPECT_EQ(row.runningText(), running >= 1 ? QString::number(running) : QString());
    }
    ProjectRow row(project, 0, archived, actions);
    row.resize(220, 28);
    row.show();
    EXPECT_EQ(row.toolTip(), "/a\n/b");
    EXPECT_EQ(row.chevronTurn(), 0);
    EXPECT_EQ(row.accessibleValueText(), "Collapsed");
    std::unique_ptr<QMenu> menu(row.makeContextMenu());
    QStringList items;
    for (QAction* action : menu->actions())
        items << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(items, QStringList({"New Conversation", "Expand", "Archived Conversations", "-",
                                  "Rename…", "Remove from Tollin…"}));
    menu->actions()[2]->menu()->actions()[0]->trigger();
    EXPECT_EQ(restored, "c1");

    row.setHovered(true);
    ASSERT_TRUE(row.plusButton()->isVisible());
    QTest::mouseClick(row.plusButton(), Qt::LeftButton);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(toggled, 0);
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(100, 14));
    EXPECT_EQ(toggled, 1);

    ProjectRow bare({"p2", "x", {}, 0, false, false}, 0, {}, actions);
    std::unique_ptr<QMenu> bareMenu(bare.makeContextMenu());
    EXPECT_EQ(bareMenu->actions().size(), 5); // no archived submenu
    EXPECT_EQ(bareMenu->actions()[1]->text(), "Collapse");
    EXPECT_TRUE(bare.toolTip().isEmpty());
}

} // namespace
} // namespace tollin
