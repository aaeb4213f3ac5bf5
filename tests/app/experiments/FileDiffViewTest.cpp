#include "FileDiffView.h"

#include "Typography.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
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
        {"binary", fileOf("e.bin", Changes::Kind::modified, {}, File::Shown::binary,
                          std::nullopt, std::nullopt),
         "Binary file, not shown."},
        {"too large", fileOf("f.csv", Changes::Kind::modified, {}, File::Shown::tooLarge,
                             12000, 345),
         "12,345 lines changed, too many to show here."},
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

TEST(FileDiffView, ScrollsAFileToTheTopAndCopiesPickedLines)
{
    Changes changes;
    for (const char* path : {"a.py", "b.py", "c.py"})
        changes.files.push_back(fileOf(path, Changes::Kind::modified, {hunkOf(1, 1, 30)}));
    FileDiffView view;
    view.resize(600, 300);
    view.setChanges(changes);
    view.show();
    view.scrollToFile("c.py");
    EXPECT_EQ(view.verticalScrollBar()->value(), int(view.index().fileTop(2)));
    view.scrollToFile("gone.py"); // not among the files: nothing moves
    EXPECT_EQ(view.verticalScrollBar()->value(), int(view.index().fileTop(2)));

}

// Drags over the diff's texts and what Ctrl+C then copies: by character, across hunks and
// files (their headings add nothing), past a line's end, and while scrolled sideways; the
// numbers and markers are never text to pick.
TEST(FileDiffView, DragPicksTextByCharacterAcrossLinesAndFiles)
{
    Changes changes;
    for (const char* path : {"a.py", "b.py"})
        changes.files.push_back(
            fileOf(path, Changes::Kind::modified, {hunkOf(1, 1, 2), hunkOf(40, 41, 2)}));
    changes.files[1].hunks[1].lines[1].text = std::string(80, 'x') + "END" + std::string(40, 'y');
    FileDiffView view;
    view.resize(500, 600);
    view.setChanges(changes);
    view.show();
    const TextAdvances advances(view.codeFont());
    // The index row of a file's hunk's line, and a point just right of a character boundary.
    auto rowOf = [&](int file, int hunk, int line) {
        const auto& rows = view.index().rows();
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows[r].kind == DiffIndex::Row::Kind::line && rows[r].file == file &&
                rows[r].hunk == hunk && rows[r].line == line)
                return r;
        return rows.size();
    };
    auto at = [&](int file, int hunk, int line, int characters) {
        const auto& row = view.index().rows()[rowOf(file, hunk, line)];
        const std::string& text = changes.files[std::size_t(file)]
                                      .hunks[std::size_t(hunk)]
                                      .lines[std::size_t(line)]
                                      .text;
        const double x = view.textLeft() - view.horizontalScrollBar()->value() +
                         advances.width(QString::fromStdString(text).left(characters)) + 1;
        return QPoint(int(x), int(row.top + row.height / 2 - view.verticalScrollBar()->value()));
    };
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
        {"across files, backwards", 0, [&] { return at(1, 0, 0, 3); },
         [&] { return at(0, 1, 1, 5); }, "1\nlin"},
        {"past a line's end", 0, [&] { return at(0, 0, 0, 4); },
         [&] { return QPoint(490, at(0, 0, 0, 0).y()); }, " 0"},
        {"onto a file heading", 0, [&] { return at(0, 1, 1, 4); },
         [&] { return QPoint(200, int(view.index().fileTop(1)) + 10); }, " 1\n"},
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

    // A press on the numbers or the marker picks nothing; Ctrl+A picks every line's text.
    view.horizontalScrollBar()->setValue(0);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                      {int(view.textLeft()) - 10, at(0, 0, 0, 0).y()});
    EXPECT_EQ(view.selectedText(), "");
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    const QString longLine = QString::fromStdString(changes.files[1].hunks[1].lines[1].text);
    EXPECT_EQ(view.selectedText(),
              "line 0\nline 1\nline 0\nline 1\nline 0\nline 1\nline 0\n" + longLine);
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
