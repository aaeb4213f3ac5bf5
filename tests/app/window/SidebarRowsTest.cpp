/*
 * Checks the sidebar's row types on their own, without a widget: the texts they give, the places
 * of their parts within a given rectangle, and what a row paints. Each test fills a row's plain
 * fields, asks for a text or a rectangle, and compares it with a fixed value. The places are
 * worked out from the rectangle passed in, so one 200-wide row serves most tests. Only the
 * painting test needs a QPainter, and it draws into an image and reads single pixels back.
 */
#include "SidebarRows.h"

#include "Palette.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace tollin {
namespace {

// QRect::right() is left + width - 1, so this row's right edge is 199, not 200; the expected
// places below depend on that.
const QRect kRow(0, 0, 200, kSidebarRowHeight);

TEST(ImportPastPrompt, Texts)
{
    struct Case {
        std::int64_t count;
        QString label;
        QString tooltip;
    };
    // Only a count of exactly 1 takes the singular; 0 takes the plural like 3.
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

// A narrow sidebar cuts the label; the close button keeps its size at the trailing edge.
TEST(ImportPastPrompt, NarrowRowCutsTheLabel)
{
    const ImportPastPrompt prompt{"p1", 12, "Claude Code"};
    const QRect narrow(0, 0, 120, kSidebarRowHeight);
    // U+2026 is the ellipsis that marks a cut text.
    EXPECT_TRUE(prompt.shownLabel(narrow).endsWith(QChar(0x2026)));
    EXPECT_EQ(prompt.shownLabel(QRect(0, 0, 240, kSidebarRowHeight)), "Import 12 conversations");
    // The button covers x 94 to 115, which leaves 4 pixels free at the row's right end.
    EXPECT_EQ(ImportPastPrompt::closeRect(narrow), QRect(120 - 4 - 22, 3, 22, 22));
    EXPECT_LT(ImportPastPrompt::labelRect(narrow).right(),
              ImportPastPrompt::closeRect(narrow).left());
}

// The archive button exists only under the pointer and when the host offers archiving; the
// title makes room for it and is cut earlier.
TEST(ConversationRow, ArchiveButtonAndPadding)
{
    // With the button shown the title gives up 30 pixels: 4 at the edge, 22 for the button and 4
    // between them. The title then ends at 199 - 30 = 169, and the button starts at 174.
    struct Case {
        bool archivable, hovered, button;
        int padding;
    };
    const Case cases[] = {{false, true, false, 8}, {true, false, false, 8}, {true, true, true, 30}};
    for (const Case& c : cases) {
        ConversationRow row;
        row.title = "A long conversation title that cannot fit";
        row.canArchive = c.archivable;
        EXPECT_EQ(row.showsArchive(c.hovered), c.button);
        EXPECT_EQ(row.trailingPadding(c.hovered), c.padding);
        EXPECT_EQ(row.titleRect(kRow, c.hovered).right(), kRow.right() - c.padding);
        EXPECT_TRUE(row.shownTitle(kRow, c.hovered).endsWith(QChar(0x2026)));
    }
    ConversationRow row;
    row.title = "A long conversation title that cannot fit";
    row.canArchive = true;
    EXPECT_LT(row.shownTitle(kRow, true).size(), row.shownTitle(kRow, false).size());
    EXPECT_EQ(ConversationRow::archiveRect(kRow), QRect(200 - 4 - 22, 3, 22, 22));
    EXPECT_EQ(row.archiveAccessibleName(), "Archive A long conversation title that cannot fit");
}

// A title holding tabs (a pasted log line) is shown with blanks for them, and cut only where
// the blanks would not fit either.
TEST(ConversationRow, TabsInATitleAreBlanks)
{
    struct Case {
        QString title;
        QString shown;
    };
    // Each tab becomes one blank, and a leading one is kept rather than trimmed.
    const Case cases[] = {
        {"step 400\tloss nan\tlr", "step 400 loss nan lr"},
        {"\tindented", " indented"},
    };
    for (const Case& c : cases) {
        ConversationRow row;
        row.title = c.title;
        EXPECT_EQ(row.shownTitle(kRow, false), c.shown);
        // The blanks are only in the shown text; the stored title keeps its tabs.
        EXPECT_EQ(row.title, c.title);
    }
    // Both titles are too long for the row, so equal results mean the cut is measured with the
    // blanks already in place.
    ConversationRow tabbed;
    tabbed.title = "a long\tconversation title\tthat cannot fit in the row";
    ConversationRow spaced;
    spaced.title = "a long conversation title that cannot fit in the row";
    EXPECT_EQ(tabbed.shownTitle(kRow, false), spaced.shownTitle(kRow, false));
}

// The dot's place is kept free even when there is no dot, so a title does not shift sideways when
// its conversation changes state.
TEST(ConversationRow, TitlesLineUpWithAndWithoutDot)
{
    ConversationRow plain;
    plain.title = "Title";
    ConversationRow live = plain;
    live.state = StatusDot::State::live;
    EXPECT_EQ(plain.titleRect(kRow, false).left(), live.titleRect(kRow, false).left());
    EXPECT_EQ(ConversationRow::dotRect(kRow), QRectF(19, 10, 7, 7));
    EXPECT_GT(plain.titleRect(kRow, false).left(), ConversationRow::dotRect(kRow).right());
}

// Selected titles are drawn in ink, others in the muted colour, hovered or not; the dot is drawn
// in its place only when there is one.
TEST(ConversationRow, PaintsTitleColourAndDot)
{
    // The image starts transparent, so a pixel the row leaves alone has alpha 0. The dot's opacity
    // is passed as 1.0, so its colour can be compared exactly.
    auto paint = [](const ConversationRow& row, bool hovered) {
        QImage image(kRow.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        row.paint(painter, kRow, hovered, 1.0);
        return image;
    };
    ConversationRow row;
    row.title = "Title";
    const QImage none = paint(row, false);
    // The dot covers 19 to 26 across and 10 to 17 down, so pixel (22, 13) is its middle, clear of
    // the smoothed edge.
    EXPECT_EQ(qAlpha(none.pixel(22, 13)), 0); // the dot's empty place
    row.state = StatusDot::State::failed;
    EXPECT_EQ(paint(row, false).pixel(22, 13) & 0xffffff, Palette::failed().rgb() & 0xffffff);
    row.state = StatusDot::State::live;
    EXPECT_EQ(paint(row, true).pixel(22, 13) & 0xffffff, Palette::live().rgb() & 0xffffff);
}

TEST(ProjectRow, TextsAndPlaces)
{
    ProjectRow row{{"p1", "tollin", {"/a", "/b"}, 0, false, true}, 0};
    // A count below 1, even a negative one, shows no number and adds nothing to the name.
    for (std::int64_t running : {-1, 0, 1, 2}) {
        row.running = running;
        EXPECT_EQ(row.runningText(), running >= 1 ? QString::number(running) : QString());
        EXPECT_EQ(row.accessibleName(),
                  running >= 1 ? "tollin, " + QString::number(running) + " working" : "tollin");
    }
    // A name is taken as it is, place markers and all.
    ProjectRow marked = row;
    // Filling a pattern by chained QString::arg calls would put the count into the name's own
    // marker, giving "Run 3 of %2".
    marked.project.name = "Run %1 of %2";
    marked.running = 3;
    EXPECT_EQ(marked.accessibleName(), "Run %1 of %2, 3 working");
    EXPECT_EQ(row.toolTip(), "/a\n/b");
    EXPECT_EQ(row.plusHelp(), "New conversation in tollin");
    struct Case {
        bool collapsed;
        QString value, description;
    };
    // The value tells the present state, the description what pressing the row does.
    for (const Case& c : {Case{true, "Collapsed", "Shows its conversations"},
                          Case{false, "Expanded", "Hides its conversations"}}) {
        row.project.collapsed = c.collapsed;
        EXPECT_EQ(row.accessibleValueText(), c.value);
        EXPECT_EQ(row.accessibleDescription(), c.description);
    }
    // Without folders there are no lines to join, so the tooltip is empty.
    const ProjectRow bare{{"p2", "x", {}, 0, false, false}, 0};
    EXPECT_TRUE(bare.toolTip().isEmpty());
    EXPECT_EQ(ProjectRow::tileRect(kRow), QRect(6, 4, 20, 20));
    EXPECT_EQ(ProjectRow::plusRect(kRow), QRect(200 - 4 - 22, 3, 22, 22));
}

} // namespace
} // namespace tollin
