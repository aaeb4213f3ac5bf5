#include "NodeRowView.h"

#include "Grabs.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tollin {
namespace {

Experiment experiment(const std::string& id, std::optional<std::string> parent)
{
    Experiment e;
    e.id = id;
    e.parentID = std::move(parent);
    e.title = "Title " + id;
    return e;
}

// The painted rows reach assistive technology as list items with their title, frozen state
// and selection, and pressing one acts as a click.
TEST(NodeRowView, RowsAreAccessibleListItems)
{
    auto rows =
        ExperimentTree::layOut({experiment("R", std::nullopt), experiment("A", "R")}, {}, {}, true);
    rows[1].runs.push_back(tollin::Run{});
    rows[1].runs.back().result = R"({"loss": 0.5})";
    rows[1].runs.back().status = tollin::Run::Status::succeeded;
    NodeRowView view;
    view.resize(300, 200);
    view.setRows(rows, std::string("A"), true);
    view.show();

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 2);
    QAccessibleInterface* second = list->child(1);
    EXPECT_EQ(second->text(QAccessible::Name), "Title A");
    EXPECT_EQ(second->text(QAccessible::Value), "Frozen");
    EXPECT_EQ(second->text(QAccessible::Description), "succeeded, loss 0.5");
    EXPECT_TRUE(second->state().selected);
    EXPECT_EQ(list->child(0)->text(QAccessible::Value), "Provisional");
    EXPECT_EQ(list->indexOfChild(second), 1);

    QSignalSpy clicked(&view, &NodeRowView::clicked);
    second->actionInterface()->doAction(second->actionInterface()->actionNames().front());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.front().front().value<std::string>(), "A");

    // New rows drop the old interfaces rather than leaving them pointing at other rows.
    view.setRows({rows[0]}, std::nullopt, true);
    EXPECT_EQ(list->childCount(), 1);
    EXPECT_FALSE(list->child(0)->state().selected);
}

// The tree hands its rows over shared. The same list again changes nothing, nor does an equal
// list in a new one; a list with a changed row, another layout or another selection is shown.
TEST(NodeRowView, SharedRowsChangeTheViewOnlyWhenTheyDiffer)
{
    using Rows = std::vector<ExperimentTree::Node>;
    const auto rows = std::make_shared<const Rows>(ExperimentTree::layOut(
        {experiment("R", std::nullopt), experiment("A", "R")}, {}, {}, true));
    Rows retitled = *rows;
    retitled[1].experiment.title = "Other";
    NodeRowView view;
    view.resize(300, 200);
    ASSERT_TRUE(view.setRows(rows, std::nullopt, true));

    struct Case {
        std::string name;
        std::function<bool()> set;
        bool changes;
    };
    const std::vector<Case> cases = {
        {"the same list", [&] { return view.setRows(rows, std::nullopt, true); }, false},
        {"an equal list",
         [&] { return view.setRows(std::make_shared<const Rows>(*rows), std::nullopt, true); },
         false},
        {"equal rows unshared", [&] { return view.setRows(*rows, std::nullopt, true); }, false},
        {"another selection", [&] { return view.setRows(rows, std::string("A"), true); }, true},
        {"another layout", [&] { return view.setRows(rows, std::string("A"), false); }, true},
        {"a changed row",
         [&] {
             return view.setRows(std::make_shared<const Rows>(retitled), std::string("A"), false);
         },
         true},
        {"the changed rows unshared",
         [&] { return view.setRows(retitled, std::string("A"), false); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set(), c.changes);
    }
    EXPECT_EQ(view.nodes()[1].experiment.title, "Other");
}

TEST(NodeRowView, ClicksHitRowsButNotTheGapsBetweenRoots)
{
    const auto rows = ExperimentTree::layOut(
        {experiment("R", std::nullopt), experiment("S", std::nullopt)}, {}, {}, true);
    NodeRowView view;
    view.resize(300, 200);
    view.setRows(rows, std::nullopt, true);
    view.show();
    QSignalSpy clicked(&view, &NodeRowView::clicked);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(50, 32)); // in the 8-point gap
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(50, 40));
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.front().front().value<std::string>(), "S");
    EXPECT_EQ(view.rowAt(QPoint(50, 10)), 0u);
}

// The tree's rows land while the pointer is over a row, and a row is added above it: until the
// list paints the new rows, a press acts on the row the person saw there, not on the one that
// took its place.
TEST(NodeRowView, APressBeforeNewRowsArePaintedActsOnTheRowShown)
{
    auto rowsOf = [](std::vector<std::string> children) {
        std::vector<Experiment> experiments{experiment("R", std::nullopt)};
        for (const std::string& child : children)
            experiments.push_back(experiment(child, "R"));
        return ExperimentTree::layOut(experiments, {}, {}, false);
    };
    NodeRowView view;
    view.resize(300, 200);
    view.setRows(rowsOf({"A", "B"}), std::nullopt, false);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.viewport()->repaint();
    const QPoint onA = view.rowRect(1).center();
    QSignalSpy clicked(&view, &NodeRowView::clicked);

    view.setRows(rowsOf({"X", "A", "B"}), std::nullopt, false);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, onA);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.takeFirst().front().value<std::string>(), "A");

    // Newer rows again before a paint: still the rows on screen.
    view.setRows(rowsOf({"Y", "X", "A", "B"}), std::nullopt, false);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, onA);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.takeFirst().front().value<std::string>(), "A");

    // Once painted, the row there is the one shown there now.
    view.viewport()->repaint();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, onA);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.takeFirst().front().value<std::string>(), "Y");
}

QImage frame(NodeRowView& view)
{
    QImage image(view.viewport()->size(), QImage::Format_RGB32);
    image.fill(Palette::paper());
    QPainter painter(&image);
    view.viewport()->render(&painter, {}, {}, QWidget::DrawChildren);
    return image;
}

// Frames repaint rows from their drawn texts, and the texts are drawn again whenever what they
// show changes: new rows, another width, another appearance. A stale picture would show the
// old title or the old colours.
TEST(NodeRowView, RowTextsAreDrawnOnceAndAgainWhenTheyChange)
{
    std::vector<Experiment> experiments{experiment("R", std::nullopt)};
    for (int i = 0; i < 200; ++i)
        experiments.push_back(experiment(std::to_string(i), i % 3 ? "R" : std::to_string(i / 2)));
    auto rows = ExperimentTree::layOut(experiments, {}, {}, true);
    for (std::size_t i = 0; i < rows.size(); i += 2) {
        rows[i].runs.push_back(tollin::Run{});
        rows[i].runs.back().status = tollin::Run::Status::succeeded;
        rows[i].runs.back().result = R"({"loss": 0.25})";
    }
    NodeRowView view;
    view.resize(320, 400);
    view.setRows(rows, rows[100].id(), true);
    view.show();
    view.verticalScrollBar()->setValue(view.contentHeight() / 2);

    const QImage first = frame(view);
    const int drawn = view.textDrawings();
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(frame(view), first);
    EXPECT_EQ(view.textDrawings(), drawn); // a repaint draws no text again

    // A scroll of a few rows draws only the rows that come into view.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + 3 * 28);
    (void)frame(view);
    EXPECT_LE(view.textDrawings() - drawn, 4);
    view.verticalScrollBar()->setValue(view.contentHeight() / 2);

    auto retitled = rows;
    for (auto& row : retitled)
        row.experiment.title = "Other " + row.experiment.title;
    view.setRows(retitled, rows[100].id(), true);
    const QImage other = frame(view);
    EXPECT_NE(other, first);
    view.setRows(rows, rows[100].id(), true);
    EXPECT_EQ(frame(view), first);

    // Another selection redraws the rows whose highlight changed, on their new ground.
    auto shownWith = [&](const std::string& selection) {
        auto fresh = std::make_unique<NodeRowView>();
        fresh->resize(320, 400);
        fresh->setRows(rows, selection, true);
        fresh->show();
        fresh->verticalScrollBar()->setValue(fresh->contentHeight() / 2);
        return fresh;
    };
    view.setRows(rows, rows[101].id(), true);
    EXPECT_EQ(frame(view), frame(*shownWith(rows[101].id())));
    view.setRows(rows, rows[100].id(), true);
    EXPECT_EQ(frame(view), first);

    {
        AppearanceScope dark(Appearance::dark);
        const QImage inDark = frame(view);
        EXPECT_NE(inDark, first);
        // Nothing of the light texts is left: every row drawn in the dark colours matches a
        // list that never showed them in light.
        EXPECT_EQ(frame(*shownWith(rows[100].id())), inDark);
    }
    EXPECT_EQ(frame(view), first);

    view.resize(260, 400);
    const int beforeNarrower = view.textDrawings();
    (void)frame(view);
    EXPECT_GT(view.textDrawings(), beforeNarrower); // titles are cut to the new width
}

// However deep the indented tree goes, every title keeps a readable width, also beside a long
// summary; shallow trees keep their 14 points a level, and deeper ones still step inwards.
TEST(NodeRowView, DeepIndentedRowsKeepRoomForTheirTitles)
{
    struct Case {
        int depth;
        int width;
        bool summaries;
        double fewest; // points a level
        double most;
    };
    const Case cases[] = {
        {6, 400, false, 14, 14}, {6, 400, true, 14, 14},  {60, 400, false, 4, 5},
        {60, 400, true, 4, 5},   {1000, 400, true, 4, 4}, {60, 180, true, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " deep, " << c.width << " wide");
        std::vector<Experiment> chain{experiment("0", std::nullopt)};
        for (int i = 1; i <= c.depth; ++i)
            chain.push_back(experiment(std::to_string(i), std::to_string(i - 1)));
        for (Experiment& e : chain)
            e.title = "A learning rate schedule with a long warmup, step " + e.id;
        auto rows = ExperimentTree::layOut(chain, {}, {}, false);
        if (c.summaries)
            for (auto& row : rows) {
                row.runs.push_back(tollin::Run{});
                row.runs.back().status = tollin::Run::Status::succeeded;
                row.runs.back().result = R"({"validation_loss_after_warmup": 0.123456789})";
            }
        NodeRowView view;
        view.resize(c.width, 400);
        view.setRows(rows, std::nullopt, false);
        view.show();
        EXPECT_GE(view.indentation().step, c.fewest);
        EXPECT_LE(view.indentation().step, c.most);
        double previous = -1;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto [left, room] = view.titleRoom(i);
            ASSERT_GE(room, Indentation::minimumTitleWidth) << "row " << i;
            ASSERT_GE(left, previous) << "row " << i; // never back out
            if (i <= 5) {
                ASSERT_GT(left, previous) << "row " << i; // the first levels stay apart
            }
            previous = left;
        }
    }

    // The graph layout's lanes never move: its lines must meet their dots from row to row.
    ExperimentTree::Node node;
    node.lane = 30;
    EXPECT_EQ(Indentation::of({node}, true, 200).leading(node), NodeRow::leading(node, true));
}

// The tree is read again while the pointer rests on a row: a run ends, or a row comes in above.
// The highlight stays on the row under the pointer; it went out until the pointer moved again.
TEST(NodeRowView, TheRowUnderARestingPointerStaysHighlightedWhenTheRowsChange)
{
    using Rows = std::vector<ExperimentTree::Node>;
    const Rows rows = ExperimentTree::layOut(
        {experiment("R", std::nullopt), experiment("A", "R"), experiment("B", "R")}, {}, {}, true);
    Rows ended = rows;
    ended[1].runs.push_back(tollin::Run{});
    ended[1].runs.back().status = tollin::Run::Status::succeeded;
    Rows running = rows;
    running[1].runs.push_back(tollin::Run{});
    running[1].runs.back().status = tollin::Run::Status::running;
    const Rows above = ExperimentTree::layOut({experiment("R", std::nullopt), experiment("A", "R"),
                                               experiment("N", "R"), experiment("B", "R")},
                                              {}, {}, false);
    struct Case {
        const char* name;
        Rows next;
        bool graph;
    };
    const Case cases[] = {{"a run ends", ended, true},
                          {"a run starts", running, true},
                          {"a row comes in above", above, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeRowView view;
        view.resize(300, 200);
        view.setRows(rows, std::nullopt, true);
        view.show();
        const QPoint onA = view.rowRect(1).center();
        QMouseEvent move(QEvent::MouseMove, onA, view.viewport()->mapToGlobal(onA), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &move);
        ASSERT_EQ(view.hoveredRow(), 1u);
        ASSERT_TRUE(view.setRows(c.next, std::nullopt, c.graph));
        EXPECT_EQ(view.hoveredRow(), view.rowAt(onA));
        EXPECT_TRUE(view.hoveredRow().has_value());
        // Once the pointer has left, new rows bring no highlight.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&view, &leave);
        ASSERT_TRUE(view.setRows(rows, std::nullopt, true));
        EXPECT_EQ(view.hoveredRow(), std::nullopt);
    }
}

// A title an agent wrote over several lines is shown on the row's one line, its breaks as the
// spaces between words they stand for: not run together, nor spilling past the row.
TEST(NodeRowView, TitlesWithLineBreaksShowOnOneLine)
{
    auto shown = [](const std::string& title) {
        Experiment e = experiment("R", std::nullopt);
        e.title = title;
        NodeRowView view;
        view.resize(300, 100);
        view.setRows(ExperimentTree::layOut({e}, {}, {}, true), std::nullopt, true);
        view.show();
        return frame(view);
    };
    struct Case {
        const char* title;
        const char* spaced;
    };
    const Case cases[] = {
        {"Learning rate\nwarmup", "Learning rate warmup"},
        {"Learning rate\r\nwarmup", "Learning rate  warmup"},
        {"Learning rate\twarmup", "Learning rate warmup"},
        {"Learning rate\u2028warmup", "Learning rate warmup"},
        {"Learning\u2029rate\n\nwarmup", "Learning rate  warmup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(shown(c.title), shown(c.spaced));
    }
}

} // namespace
} // namespace tollin
