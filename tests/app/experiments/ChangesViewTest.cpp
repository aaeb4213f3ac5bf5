#include "ChangesView.h"

#include "FileDiffView.h"
#include "NodeChangesCard.h"

#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace tollin {
namespace {

Changes changesOf(std::vector<std::string> paths, int lines = 40)
{
    Changes changes{"base", "main", false, {}};
    for (const std::string& path : paths) {
        Changes::Hunk hunk{1, 1, {}, {}};
        for (int i = 0; i < lines; ++i)
            hunk.lines.push_back({Changes::Line::Kind::added, "x", std::nullopt, i + 1});
        changes.files.push_back({path, std::nullopt, Changes::Kind::added, lines, 0,
                                 Changes::File::Shown::lines, {hunk}});
    }
    return changes;
}

TEST(ChangesView, NothingChangedIsOneSentence)
{
    ChangesView view(changesOf({}));
    EXPECT_EQ(view.emptyText(), "No changes against main.");
    EXPECT_FALSE(view.diff()->isVisibleTo(&view));
    ChangesView some(changesOf({"a.py"}));
    EXPECT_EQ(some.emptyText(), "");
}

TEST(ChangesView, PickMarksTheRowAndBringsItsDiffToTheTop)
{
    ChangesView view(changesOf({"a.py", "b.py", "c.py", "d.py"}));
    view.resize(900, 400);
    view.show();
    EXPECT_EQ(view.selectedRow(), std::nullopt); // nothing marked before the first pick
    EXPECT_EQ(view.diff()->verticalScrollBar()->value(), 0);
    struct Case {
        const char* how;
        std::optional<std::size_t> row; // clicked list row; none: pick by path
        std::string path;
        std::optional<std::size_t> selected;
    };
    // Rows are 28 high, 1 apart, after 8 of padding.
    const std::vector<Case> table = {
        {"click the third row", 2, "c.py", 2},
        {"click it again", 2, "c.py", 2},
        {"click the first row", 0, "a.py", 0},
        {"pick a path no longer listed", std::nullopt, "gone.py", std::nullopt},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.how);
        const int before = view.diff()->verticalScrollBar()->value();
        if (c.row)
            QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(60, 8 + int(*c.row) * 29 + 14));
        else
            view.pick(c.path);
        EXPECT_EQ(view.picked(), c.path);
        EXPECT_EQ(view.selectedRow(), c.selected);
        EXPECT_EQ(view.diff()->verticalScrollBar()->value(),
                  c.selected ? int(view.diff()->index().fileTop(*c.selected)) : before);
    }
    // Between rows and beside the list, nothing is a row.
    EXPECT_EQ(view.fileRowAt({60, 8 + 28}), std::nullopt);
    EXPECT_EQ(view.fileRowAt({300, 20}), std::nullopt);
}

// The file list scrolled down stays within its files when they become fewer (new changes, or
// another node's) or the view taller: the first file is then at the list's top, not out of sight.
TEST(ChangesView, ListScrolledDownComesBackWhenItsFilesNoLongerReach)
{
    std::vector<std::string> many;
    for (int i = 0; i < 60; ++i)
        many.push_back("f" + std::to_string(i) + ".py");
    const auto scrolledDown = [&](ChangesView& view) {
        view.resize(900, 300);
        view.show();
        for (int i = 0; i < 40; ++i) {
            QWheelEvent wheel(QPointF(60, 100), view.mapToGlobal(QPointF(60, 100)), {},
                              QPoint(0, -240), Qt::NoButton, {}, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&view, &wheel);
        }
        ASSERT_NE(view.fileRowAt({60, 8 + 14}), std::optional<std::size_t>(0));
    };
    {
        SCOPED_TRACE("fewer files");
        ChangesView view(changesOf(many, 1));
        scrolledDown(view);
        view.setChanges(changesOf({"a.py", "b.py", "c.py"}, 1));
        EXPECT_EQ(view.fileRowAt({60, 8 + 14}), std::optional<std::size_t>(0));
    }
    {
        SCOPED_TRACE("a taller view");
        ChangesView view(changesOf(many, 1));
        scrolledDown(view);
        view.resize(900, 8 + 60 * 29 + 8);
        EXPECT_EQ(view.fileRowAt({60, 8 + 14}), std::optional<std::size_t>(0));
    }
}

// A file's name may hold a line break (git quotes such a name; ours is the name itself). The
// list, the diff's heading and the card draw it on their one line, the break a space, as the
// name spelled with spaces is drawn: not run together, and not cut short before its end.
TEST(ChangesView, NamesWithLineBreaksShowOnTheirOneLine)
{
    const auto changesNamed = [](const std::string& brk) {
        Changes changes = changesOf({"runs/new" + brk + "line.txt", "b.py"}, 3);
        changes.files[1].oldPath = "old" + brk + "name.py";
        changes.files[1].kind = Changes::Kind::renamed;
        return changes;
    };
    for (const char* brk : {"\n", "\r", "\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(brk)));
        const std::string spaces(std::string(brk).size(), ' ');
        ChangesView broken(changesNamed(brk));
        ChangesView plain(changesNamed(spaces));
        for (ChangesView* view : {&broken, &plain}) {
            view->resize(900, 400);
            view->show();
        }
        EXPECT_TRUE(broken.grab().toImage() == plain.grab().toImage());

        ChangesCard brokenCard(changesNamed(brk), {});
        ChangesCard plainCard(changesNamed(spaces), {});
        for (ChangesCard* card : {&brokenCard, &plainCard})
            card->resize(320, card->sizeHint().height());
        EXPECT_TRUE(brokenCard.grab().toImage() == plainCard.grab().toImage());
    }
}

} // namespace
} // namespace tollin
