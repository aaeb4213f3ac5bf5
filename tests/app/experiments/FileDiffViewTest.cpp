#include "FileDiffView.h"

#include "Typography.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QStringList>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

namespace tollin {
namespace {

using File = Changes::File;
using Line = Changes::Line;
using LineKind = Changes::Line::Kind;

File fileOf(std::string path, Changes::Kind kind, std::vector<Changes::Hunk> hunks = {},
            File::Shown shown = File::Shown::lines, std::optional<std::int64_t> added = 0,
            std::optional<std::int64_t> removed = 0)
{
    return File{std::move(path), std::nullopt, kind, added, removed, shown, std::move(hunks)};
}

Changes::Hunk hunkOf(std::int64_t oldStart, std::int64_t newStart, int lines,
                     std::string heading = {})
{
    Changes::Hunk hunk{oldStart, newStart, std::move(heading), {}};
    for (int i = 0; i < lines; ++i)
        hunk.lines.push_back(
            Line{LineKind::context, "line " + std::to_string(i), oldStart + i, newStart + i});
    return hunk;
}

TEST(FileDiff, NotesTellWhatTakesTheLinesPlace)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        const char* name;
        File file;
        std::optional<QString> note;
    };
    const std::vector<Case> table = {
        {"renamed, no hunks", fileOf("b.py", Changes::Kind::renamed), "Moved, unchanged."},
        {"copied, no hunks", fileOf("c.py", Changes::Kind::copied), "No lines changed."},
        {"added, no hunks", fileOf("d.py", Changes::Kind::added), "No lines changed."},
        {"binary",
         fileOf("e.bin", Changes::Kind::modified, {}, File::Shown::binary, std::nullopt,
                std::nullopt),
         "Binary file, not shown."},
        {"too large",
         fileOf("f.csv", Changes::Kind::modified, {}, File::Shown::tooLarge, 12000, 345),
         "12,345 lines changed, too many to show here."},
        {"too large to read",
         fileOf("g.csv", Changes::Kind::added, {}, File::Shown::tooLarge, std::nullopt,
                std::nullopt),
         "Too large to show here."},
        {"hunks", fileOf("g.py", Changes::Kind::modified, {hunkOf(1, 1, 2)}), std::nullopt},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diffNote(c.file), c.note);
    }
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(hunkHeadingText(Changes::Hunk{12, 14, "def f():", {}}),
              QString::fromUtf8("@@ \u221212 +14 @@"));
}

TEST(FileDiff, GutterIsTheLargestNumbersDigitsAtLeastTwo)
{
    const QFont font = monospacedFont(12);
    auto zeros = [&](int n) { return textWidth(QString(n, QChar('0')), font); };
    struct Case {
        std::int64_t largest;
        int digits;
    };
    for (const Case c : {Case{0, 2}, Case{7, 2}, Case{42, 2}, Case{1200, 4}, Case{123456, 6}}) {
        SCOPED_TRACE(c.largest);
        Changes changes;
        changes.files = {fileOf("a.py", Changes::Kind::modified, {hunkOf(1, 1, 1)}),
                         fileOf("b.py", Changes::Kind::modified,
                                {Changes::Hunk{1, 1, {}, {Line{LineKind::removed, "x",
                                                               c.largest, std::nullopt}}}})};
        EXPECT_EQ(diffGutter(changes, font), zeros(c.digits));
    }
}

TEST(DiffIndex, RowsCarryRunningTotalsAndFindTheirFile)
{
    Changes changes;
    changes.files = {fileOf("a.py", Changes::Kind::modified, {hunkOf(1, 1, 3), hunkOf(9, 9, 2)}),
                     fileOf("b.bin", Changes::Kind::added, {}, File::Shown::binary),
                     fileOf("c.py", Changes::Kind::modified, {hunkOf(4, 4, 1)})};
    const double note = 40;
    const DiffIndex index(changes, note);
    // Heading, rule, the hunks and lines, rule; for the binary file a note in the lines' place.
    const double first = 36 + 1 + (26 + 3 * 20) + (26 + 2 * 20) + 1;
    const double second = 36 + 1 + note + 1;
    EXPECT_EQ(index.fileTop(0), 0);
    EXPECT_EQ(index.fileTop(1), first);
    EXPECT_EQ(index.fileTop(2), first + second);
    EXPECT_EQ(index.height(), first + second + 36 + 1 + 26 + 20 + 1);
    double total = 0;
    for (const DiffIndex::Row& row : index.rows()) {
        EXPECT_EQ(row.top, total);
        total += row.height;
    }
    struct Pick {
        double y;
        DiffIndex::Row::Kind kind;
        int file;
    };
    using Kind = DiffIndex::Row::Kind;
    for (const Pick p : {Pick{0, Kind::heading, 0}, Pick{36.5, Kind::rule, 0},
                         Pick{37 + 26 + 20 + 5, Kind::line, 0}, Pick{first + 38, Kind::note, 1},
                         Pick{index.height() - 0.5, Kind::rule, 2}}) {
        SCOPED_TRACE(p.y);
        const DiffIndex::Row& row = index.rows()[index.rowAt(p.y)];
        EXPECT_EQ(row.kind, p.kind);
        EXPECT_EQ(row.file, p.file);
    }
}

// Three files of 30 lines each in a view on screen, a good deal taller than the view.
struct ThreeFiles {
    FileDiffView view;
    ThreeFiles()
    {
        Changes changes;
        for (const char* path : {"a.py", "b.py", "c.py"})
            changes.files.push_back(fileOf(path, Changes::Kind::modified, {hunkOf(1, 1, 30)}));
        view.resize(600, 300);
        view.setChanges(changes);
        view.show();
    }
};

TEST(FileDiffView, ScrollsAFileToTheTop)
{
    ThreeFiles shown;
    FileDiffView& view = shown.view;
    view.scrollToFile("c.py");
    EXPECT_EQ(view.verticalScrollBar()->value(), int(view.index().fileTop(2)));
    view.scrollToFile("gone.py"); // not among the files: nothing moves
    EXPECT_EQ(view.verticalScrollBar()->value(), int(view.index().fileTop(2)));
}

// The index row of a file's hunk's line, or of a file's heading (hunk -1).
std::size_t rowOf(const FileDiffView& view, int file, int hunk = -1, int line = -1)
{
    const auto& rows = view.index().rows();
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r].file == file &&
            (hunk < 0 ? rows[r].kind == DiffIndex::Row::Kind::heading
                      : rows[r].kind == DiffIndex::Row::Kind::line && rows[r].hunk == hunk &&
                            rows[r].line == line))
            return r;
    return rows.size();
}

// A point of the viewport just right of the boundary before `characters` characters of a text
// drawn from content x `left` by `advances` on the given row.
QPoint pointIn(const FileDiffView& view, std::size_t row, const TextAdvances& advances,
               double left, const std::string& text, int characters)
{
    const DiffIndex::Row& at = view.index().rows()[row];
    const double x = left - view.horizontalScrollBar()->value() +
                     advances.width(QString::fromStdString(text).left(characters)) + 1;
    return QPoint(int(x), int(at.top + at.height / 2 - view.verticalScrollBar()->value()));
}

// Drags over the diff's texts and what Ctrl+C then copies: by character within a line and
// within a heading's path, across hunks and files (a heading's path is a line of its own, as
// drawn; its kind letter and counts are not text), past a line's end, and while scrolled
// sideways; the numbers and markers are never text to pick.
TEST(FileDiffView, DragPicksTextByCharacterAcrossLinesAndFiles)
{
    Changes changes;
    for (const char* path : {"a.py", "b.py"})
        changes.files.push_back(
            fileOf(path, Changes::Kind::modified, {hunkOf(1, 1, 2), hunkOf(40, 41, 2)},
                   File::Shown::lines, 4, 2));
    changes.files[1].hunks[1].lines[1].text = std::string(80, 'x') + "END" + std::string(40, 'y');
    changes.files.push_back(fileOf("src/new.py", Changes::Kind::renamed, {hunkOf(1, 1, 1)}));
    changes.files[2].oldPath = "lib/old.py";
    FileDiffView view;
    view.resize(500, 800);
    view.setChanges(changes);
    view.show();
    const TextAdvances code(view.codeFont());
    const TextAdvances heading(diffHeadingFont());
    auto at = [&](int file, int hunk, int line, int characters) {
        return pointIn(view, rowOf(view, file, hunk, line), code, view.textLeft(),
                       changes.files[std::size_t(file)]
                           .hunks[std::size_t(hunk)]
                           .lines[std::size_t(line)]
                           .text,
                       characters);
    };
    const std::string moved = "lib/old.py  \u2192  src/new.py";
    auto path = [&](int file, int characters) {
        const File& f = changes.files[std::size_t(file)];
        return pointIn(view, rowOf(view, file), heading, view.headingTextLeft(f),
                       f.oldPath ? moved : f.path, characters);
    };
    // On a heading's kind letter, and on its counts.
    auto letter = [&](int file) { return QPoint(17, path(file, 0).y()); };
    auto counts = [&](int file) { return QPoint(path(file, 4).x() + 20, path(file, 0).y()); };
    struct Case {
        const char* name;
        int sideways;
        std::function<QPoint()> from, to;
        QString copied;
    };
    const std::vector<Case> table = {
        {"within a line", 0, [&] { return at(0, 0, 1, 2); }, [&] { return at(0, 0, 1, 6); },
         "ne 1"},
        {"across a hunk heading", 0, [&] { return at(0, 0, 1, 5); },
         [&] { return at(0, 1, 0, 4); }, "1\nline"},
        {"across files, backwards, over a heading", 0, [&] { return at(1, 0, 0, 3); },
         [&] { return at(0, 1, 1, 5); }, "1\nb.py\nlin"},
        {"past a line's end", 0, [&] { return at(0, 0, 0, 4); },
         [&] { return QPoint(490, at(0, 0, 0, 0).y()); }, " 0"},
        {"onto a heading's counts", 0, [&] { return at(0, 1, 1, 4); },
         [&] { return counts(1); }, " 1\nb.py"},
        {"onto a heading's kind letter", 0, [&] { return at(0, 1, 1, 4); },
         [&] { return letter(1); }, " 1\n"},
        {"from a heading's path into the lines", 0, [&] { return path(1, 2); },
         [&] { return at(1, 0, 0, 4); }, "py\nline"},
        {"within a heading's path", 0, [&] { return path(0, 0); }, [&] { return path(0, 1); },
         "a"},
        {"within a moved file's paths", 0, [&] { return path(2, 4); },
         [&] { return path(2, 18); }, QString::fromUtf8("old.py  \u2192  src")},
        {"scrolled sideways", 400, [&] { return at(1, 1, 1, 80); },
         [&] { return at(1, 1, 1, 83); }, "END"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        view.horizontalScrollBar()->setValue(c.sideways);
        ASSERT_EQ(view.horizontalScrollBar()->value(), c.sideways);
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, c.from());
        QTest::mouseMove(view.viewport(), c.to());
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, c.to());
        EXPECT_EQ(view.selectedText(), c.copied);
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), c.copied);
    }

    // A press on the numbers, the marker, a kind letter or the counts picks nothing; a double
    // click on a path picks its word; Ctrl+A picks every text, each heading's path on its own
    // line before its file's lines.
    view.horizontalScrollBar()->setValue(0);
    for (const QPoint nothing :
         {QPoint(int(view.textLeft()) - 10, at(0, 0, 0, 0).y()), letter(0), counts(0)}) {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, nothing);
        EXPECT_EQ(view.selectedText(), "");
    }
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, path(2, 16));
    EXPECT_EQ(view.selectedText(), "src");
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    const QString longLine = QString::fromStdString(changes.files[1].hunks[1].lines[1].text);
    EXPECT_EQ(view.selectedText(),
              "a.py\nline 0\nline 1\nline 0\nline 1\nb.py\nline 0\nline 1\nline 0\n" +
                  longLine + "\n" + QString::fromStdString(moved) + "\nline 0");
}

// The highlight of a picked path lies on the path's glyphs as drawn and where the pointer found
// them: it starts where the path's first glyph starts and ends within a character of its last
// one, however long the path.
TEST(FileDiffView, PickedPathIsHighlightedUnderItsGlyphs)
{
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    Changes changes;
    changes.files = {fileOf(letters + "/" + letters + ".py", Changes::Kind::added,
                            {hunkOf(1, 1, 1)})};
    changes.files[0].oldPath = "m/" + letters;
    changes.files[0].kind = Changes::Kind::renamed;
    FileDiffView view;
    view.resize(1200, 300);
    view.setChanges(changes);
    view.show();
    const DiffIndex::Row& row = view.index().rows()[0];
    const QColor paper = view.viewport()->grab().toImage().pixelColor(2, 2);
    // The columns where some pixel of the heading's rows fromY..toY is not paper; past the kind
    // letter and its gap when asked.
    auto marked = [&](int fromY, int toY, bool pastLetter) {
        const QImage image = view.viewport()->grab().toImage();
        auto inked = [&](int x) {
            for (int y = fromY; y < toY; ++y)
                if (image.pixelColor(x, y) != paper)
                    return true;
            return false;
        };
        int x = 0;
        while (pastLetter && x < image.width() && !inked(x)) // up to the letter
            ++x;
        while (pastLetter && x < image.width() && (inked(x) || inked(x + 1))) // through it
            ++x;
        int first = -1, last = -1;
        for (; x < image.width(); ++x)
            if (inked(x)) {
                if (first < 0)
                    first = x;
                last = x;
            }
        return std::pair(first, last);
    };
    // Glyphs lie in the middle of the row; the highlight fills it to the top.
    const auto [glyphsFrom, glyphsTo] = marked(int(row.height / 4), int(row.height * 3 / 4), true);
    ASSERT_GE(glyphsFrom, 0);
    const TextAdvances heading(diffHeadingFont());
    const QPoint end(int(view.headingTextLeft(changes.files[0]) +
                         heading.width(QString::fromStdString(
                             "m/" + letters + "  \u2192  " + changes.files[0].path))) + 1,
                     int(row.height / 2));
    QTest::mousePress(view.viewport(), Qt::LeftButton, {},
                      QPoint(int(view.headingTextLeft(changes.files[0])) + 1, end.y()));
    QTest::mouseMove(view.viewport(), end);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, end);
    ASSERT_EQ(view.selectedText(), QString::fromUtf8("m/") + QString::fromStdString(letters) +
                                       QString::fromUtf8("  \u2192  ") +
                                       QString::fromStdString(changes.files[0].path));
    // No glyph reaches the top rows: there, only the highlight.
    const auto [pickFrom, pickTo] = marked(1, 3, false);
    ASSERT_GE(pickFrom, 0);
    // Where a press finds the path's start is where its highlight and glyphs are drawn.
    EXPECT_NEAR(pickFrom, view.headingTextLeft(changes.files[0]), 1.0);
    EXPECT_LE(std::abs(pickFrom - glyphsFrom), 2);
    EXPECT_GE(pickTo, glyphsTo);
    EXPECT_LE(pickTo - glyphsTo, int(heading.advance('p')) + 2);
}

// A drag held below the view scrolls it on, carrying the pick through the following files
// (their paths included) to the last line, and stops there; held above, it scrolls back up
// until the button is let go.
TEST(FileDiffView, DragHeldPastAnEdgeScrollsAndPicksAlong)
{
    ThreeFiles shown;
    FileDiffView& view = shown.view;
    QScrollBar* bar = view.verticalScrollBar();
    const TextAdvances code(view.codeFont());
    QWidget* port = view.viewport();
    const QPoint start =
        pointIn(view, rowOf(view, 0, 0, 2), code, view.textLeft(), "line 2", 5);
    QTest::mousePress(port, Qt::LeftButton, {}, start);
    QTest::mouseMove(port, QPoint(100, port->height() + 400));
    EXPECT_TRUE(view.edgeScroll().isScrolling());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.edgeScroll().isScrolling(); }, 10000));
    EXPECT_EQ(bar->value(), bar->maximum());
    const QString copied = view.selectedText();
    EXPECT_TRUE(copied.startsWith("2\nline 3\n")) << copied.toStdString();
    EXPECT_TRUE(copied.contains("line 29\nb.py\nline 0\n")) << copied.toStdString();
    QStringList cLines{"c.py"};
    for (int i = 0; i < 30; ++i)
        cLines << QString("line %1").arg(i);
    EXPECT_TRUE(copied.endsWith("line 29\n" + cLines.join('\n'))) << copied.toStdString();
    QTest::mouseMove(port, QPoint(100, 150));
    EXPECT_FALSE(view.edgeScroll().isScrolling());
    QTest::mouseMove(port, QPoint(100, -60));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() < bar->maximum() - 200; }, 10000));
    QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(100, -60));
    EXPECT_FALSE(view.edgeScroll().isScrolling());
    const int left = bar->value();
    const QString picked = view.selectedText();
    QTest::qWait(3 * EdgeScroll::interval);
    EXPECT_EQ(bar->value(), left);
    EXPECT_EQ(view.selectedText(), picked);
    EXPECT_TRUE(picked.startsWith("2\nline 3")) << picked.toStdString();
}

// Assistive technology hears the diff row by row, the rules left out: a heading by its kind,
// path and counts, a note, a hunk heading, and each line as "Added: ", "Removed: " or nothing,
// then its text (an empty context line says nothing). The rows are texts, with no action, and
// lie where they are drawn. The column was heard as one empty element.
TEST(FileDiffView, AssistiveTechnologyHearsEachLine)
{
    Changes::Hunk hunk{12, 14, "def train():", {}};
    hunk.lines = {Line{LineKind::context, "import torch", 12, 14},
                  Line{LineKind::removed, "lr = 0.1", 13, std::nullopt},
                  Line{LineKind::added, "lr = 0.01", std::nullopt, 15},
                  Line{LineKind::context, "", 14, 16}};
    Changes changes;
    changes.files = {fileOf("train.py", Changes::Kind::modified, {hunk}, File::Shown::lines, 1, 1),
                     fileOf("weights.bin", Changes::Kind::added, {}, File::Shown::binary,
                            std::nullopt, std::nullopt)};
    FileDiffView view;
    view.resize(600, 400);
    view.setChanges(changes);
    view.show();

    QAccessibleInterface* column = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(column, nullptr);
    const QString minus = QString(QChar(0x2212));
    const QStringList expected = {"Modified, train.py, +1, " + minus + "1",
                                  "@@ " + minus + "12 +14 @@ def train():",
                                  "import torch",
                                  "Removed: lr = 0.1",
                                  "Added: lr = 0.01",
                                  "",
                                  "Added, weights.bin",
                                  "Binary file, not shown."};
    QStringList heard;
    for (int row = 0; row < column->childCount(); ++row) {
        QAccessibleInterface* line = column->child(row);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->role(), QAccessible::StaticText);
        EXPECT_TRUE(line->actionInterface()->actionNames().isEmpty());
        EXPECT_FALSE(line->state().invisible);
        heard << line->text(QAccessible::Name);
    }
    EXPECT_EQ(heard, expected);

    // The added line lies where it is drawn, and is found there.
    const DiffIndex::Row& added = view.index().rows()[rowOf(view, 0, 0, 2)];
    const QPoint inAdded = view.viewport()->mapToGlobal(QPoint(40, int(added.top + 5)));
    QAccessibleInterface* found = column->childAt(inAdded.x(), inAdded.y());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->text(QAccessible::Name), "Added: lr = 0.01");
    EXPECT_TRUE(found->rect().contains(inAdded));

    // Other changes are heard in place of the old.
    view.setChanges(Changes{});
    EXPECT_EQ(column->childCount(), 0);
}

TEST(FileDiffView, AVeryLongLineScrollsTheColumnSideways)
{
    Changes changes;
    changes.files = {fileOf("a.py", Changes::Kind::modified, {hunkOf(1, 1, 1)})};
    changes.files[0].hunks[0].lines[0].text = std::string(2000, 'x');
    FileDiffView view;
    view.resize(400, 300);
    view.setChanges(changes);
    const double textX = 2 * view.gutter() + 12 + 24 + 8 + 6;
    EXPECT_GE(view.contentWidth(),
              textX + TextAdvances(monospacedFont(12)).width(QString(2000, 'x')) + 20);
}

} // namespace
} // namespace tollin
