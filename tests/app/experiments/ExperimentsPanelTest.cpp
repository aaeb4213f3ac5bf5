#include "ExperimentsPanel.h"

#include "Ids.h"
#include "NodeDetail.h"
#include "NodeRowView.h"
#include "PaneResizeHandle.h"
#include "PreferenceStore.h"
#include "ProjectStore.h"
#include "TreeFixture.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

struct TreeFixture : test::TreeFixture {
    std::vector<RunTab> expanded;

    // A root and a chain long enough to scroll.
    std::vector<Experiment> chain(int length)
    {
        std::vector<Experiment> nodes;
        for (int i = 0; i < length; ++i)
            nodes.push_back(
                node("n" + std::to_string(i),
                     nodes.empty() ? std::nullopt : std::optional<std::string>(nodes.back().id)));
        return nodes;
    }

    std::unique_ptr<ExperimentsPanel> panel(QSize size = {340, 700})
    {
        auto panel = std::make_unique<ExperimentsPanel>(
            tree, [this](RunTab tab) { expanded.push_back(tab); }, [](const Paper&) {},
            preferences);
        panel->resize(size);
        return panel;
    }

    // A panel shown, once the rows its showing asked for have landed.
    std::unique_ptr<ExperimentsPanel> shownPanel()
    {
        auto shown = panel();
        shown->show();
        waitForRows();
        settle();
        return shown;
    }
};

// What shows for a state of the tree: the empty text, the list alone, or list, line and detail.
TEST(ExperimentsPanel, StateTableOfWhatShows)
{
    struct Case {
        const char* name;
        int nodes;
        bool select;
        bool unknownSelection;
        bool graph;
        bool empty;
        bool detail;
        int spacing; // between rows of one tree
    };
    const std::vector<Case> cases = {
        {"empty tree", 0, false, false, true, true, false, 0},
        {"rows, no selection", 3, false, false, true, false, false, 0},
        {"a selection", 3, true, false, true, false, true, 0},
        {"a selection not among the rows", 3, false, true, true, false, false, 0},
        {"indented", 3, true, false, false, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeFixture f;
        const auto nodes = f.chain(c.nodes);
        auto panel = f.panel();
        panel->setStyle(c.graph ? TollinSettings::Tree::graph : TollinSettings::Tree::indented);
        panel->show();
        if (c.select)
            panel->select(nodes.back().id);
        if (c.unknownSelection) {
            f.tree.setSelection("gone");
            f.tree.read();
        }
        f.waitForRows();
        settle();
        EXPECT_EQ(panel->emptyText()->isVisible(), c.empty);
        EXPECT_EQ(panel->emptyText()->text(), "No experiments yet. Ask the agent for a baseline.");
        EXPECT_EQ(panel->list()->isVisible(), !c.empty);
        EXPECT_EQ(panel->separator()->isVisible(), c.detail);
        EXPECT_EQ(panel->handle()->isVisible(), c.detail);
        EXPECT_EQ(panel->detail() != nullptr, c.detail);
        EXPECT_TRUE(panel->watching());
        if (c.detail) {
            EXPECT_EQ(panel->list()->height(), 260);
            EXPECT_EQ(panel->detail()->values().node.id(), nodes.back().id);
        } else if (!c.empty) {
            EXPECT_GT(panel->list()->height(), 600); // fills the panel
        }
        if (c.nodes >= 2) {
            EXPECT_EQ(panel->list()->rowRect(1).top() - panel->list()->rowRect(0).bottom() - 1,
                      c.spacing);
        }
    }
}

TEST(ExperimentsPanel, RootsAfterTheFirstGetAGapOnlyInTheGraphLayout)
{
    TreeFixture f;
    f.node("a");
    f.node("b");
    for (auto style : {TollinSettings::Tree::graph, TollinSettings::Tree::indented}) {
        auto panel = f.panel();
        panel->setStyle(style);
        panel->show();
        f.waitForRows();
        const int gap = panel->list()->rowRect(1).top() - panel->list()->rowRect(0).bottom() - 1;
        EXPECT_EQ(gap, style == TollinSettings::Tree::graph ? 8 : 1);
    }
}

// Switching the layout, with a node selected: until the rows of the new layout land, the list
// keeps showing the rows it has in the layout they were laid out in, never graph rows spaced
// and indented as an indented list or the other way round; then the new rows and their layout
// come together, also when both layouts give equal rows (roots alone).
TEST(ExperimentsPanel, TheListShowsItsRowsInTheLayoutTheyWereLaidOutIn)
{
    for (bool forked : {true, false}) {
        SCOPED_TRACE(forked ? "a forked tree" : "roots alone");
        TreeFixture f;
        const Experiment root = f.node("root");
        const Experiment selected =
            f.node("selected", forked ? root.id : std::optional<std::string>());
        f.node("branch", forked ? selected.id : std::optional<std::string>());
        f.node("leaf", forked ? root.id : std::optional<std::string>());
        auto panel = f.shownPanel();
        panel->select(selected.id);
        f.waitForRows();
        settle();
        const auto laidOut = [&](bool graph) {
            ProjectStore::ExperimentRecords records = f.store->experimentRecords(f.project.id);
            return ExperimentTree::layOut(records.experiments, records.runs, records.citations,
                                          graph);
        };
        for (auto style : {TollinSettings::Tree::indented, TollinSettings::Tree::graph}) {
            const bool graph = style == TollinSettings::Tree::graph;
            SCOPED_TRACE(graph ? "to graph" : "to indented");
            panel->setStyle(style);
            // Before the rows of the new layout have landed.
            NodeRowView* list = panel->list();
            EXPECT_TRUE(list->nodes() == laidOut(list->indentation().graph));
            f.waitForRows();
            settle();
            EXPECT_EQ(list->indentation().graph, graph);
            EXPECT_TRUE(list->nodes() == laidOut(graph));
            EXPECT_EQ(list->rowRect(1).top() - list->rowRect(0).bottom() - 1, graph && !forked ? 8
                                                                              : graph          ? 0
                                                                                               : 1);
            ASSERT_NE(panel->detail(), nullptr);
            EXPECT_EQ(panel->detail()->values().node.id(), selected.id);
        }
    }
}

// A click selects without moving the list; a selection made elsewhere centres its row; clearing
// it elsewhere moves nothing.
TEST(ExperimentsPanel, ClicksDoNotScrollButSelectionsFromElsewhereCentre)
{
    TreeFixture f;
    const auto nodes = f.chain(80);
    auto panel = f.shownPanel();
    NodeRowView* list = panel->list();
    QScrollBar* bar = list->verticalScrollBar();
    bar->setValue(600);

    const int shownRow = 600 / 28 + 3;
    const QRect row = list->rowRect(static_cast<std::size_t>(shownRow));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    settle();
    EXPECT_EQ(f.tree.selection(), nodes[static_cast<std::size_t>(shownRow)].id);
    EXPECT_EQ(panel->picked(), f.tree.selection());
    ASSERT_NE(panel->detail(), nullptr); // read at once, not at the next tick
    EXPECT_EQ(panel->detail()->values().node.id(), nodes[static_cast<std::size_t>(shownRow)].id);
    const int afterClick = bar->value();
    EXPECT_LE(list->rowRect(static_cast<std::size_t>(shownRow)).bottom(),
              list->viewport()->height()); // still in view: the click moved nothing but the split
    EXPECT_GE(list->rowRect(static_cast<std::size_t>(shownRow)).top(), 0);

    // The search palette selects a row far away: it comes to the middle.
    f.tree.setSelection(nodes[45].id);
    f.tree.read();
    settle();
    const QRect centred = list->rowRect(45);
    EXPECT_NEAR(centred.center().y(), list->viewport()->height() / 2, 28);
    EXPECT_NE(bar->value(), afterClick);

    const int before = bar->value();
    f.tree.setSelection(std::nullopt);
    f.tree.read();
    settle();
    EXPECT_EQ(panel->picked(), std::nullopt);
    EXPECT_EQ(bar->value(), before);
    EXPECT_EQ(panel->detail(), nullptr);
}

TEST(ExperimentsPanel, ASelectionMadeBeforeTheListAppearsIsCentredWhenItDoes)
{
    TreeFixture f;
    const auto nodes = f.chain(80);
    f.tree.setSelection(nodes[60].id);
    f.tree.read();
    auto panel = f.panel();
    panel->show();
    settle();
    EXPECT_GT(panel->list()->verticalScrollBar()->value(), 0);
    const QRect row = panel->list()->rowRect(60);
    EXPECT_GE(row.top(), 0);
    EXPECT_LE(row.bottom(), panel->list()->viewport()->height());
}

// A click while the store keeps changing shows the clicked node's detail at once from the rows
// shown; the rows are not read again inside the click, and a node written meanwhile appears once
// the reload lands.
TEST(ExperimentsPanel, ASelectionShowsItsNodeAtOnceAndNewerRowsLandLater)
{
    TreeFixture f;
    const auto nodes = f.chain(3);
    auto panel = f.shownPanel();
    f.node("late");
    int landings = 0;
    QObject::connect(&f.tree, &ExperimentTree::nodesChanged, [&] { ++landings; });

    panel->select(nodes[1].id);
    ASSERT_NE(panel->detail(), nullptr);
    EXPECT_EQ(panel->detail()->values().node.id(), nodes[1].id);
    EXPECT_EQ(f.tree.nodes().size(), 3u);
    EXPECT_EQ(landings, 0);
    f.waitForRows();
    settle();
    EXPECT_EQ(landings, 1);
    EXPECT_EQ(f.tree.nodes().size(), 4u);
    EXPECT_GT(panel->list()->rowRect(3).top(), panel->list()->rowRect(2).bottom());
    EXPECT_EQ(panel->detail()->values().node.id(), nodes[1].id);
}

// The search palette selects a node written after the rows shown were read: its row is centred
// once it lands, unless a click selected another row meanwhile.
TEST(ExperimentsPanel, ASelectionOfARowNotYetShownIsCentredWhenItLands)
{
    TreeFixture f;
    const auto nodes = f.chain(80);
    auto panel = f.shownPanel();
    const Experiment late = f.node("late", nodes.back().id);
    f.tree.setSelection(late.id);
    f.tree.refresh();
    EXPECT_TRUE(f.tree.reloading());
    EXPECT_EQ(f.tree.nodes().size(), 80u);
    f.waitForRows();
    settle();
    ASSERT_EQ(f.tree.nodes().size(), 81u);
    const QRect row = panel->list()->rowRect(80);
    EXPECT_GE(row.top(), 0);
    EXPECT_LE(row.bottom(), panel->list()->viewport()->height());
    ASSERT_NE(panel->detail(), nullptr);
    EXPECT_EQ(panel->detail()->values().node.id(), late.id);

    panel->list()->verticalScrollBar()->setValue(0);
    const Experiment later = f.node("later", late.id);
    f.tree.setSelection(later.id);
    f.tree.refresh();
    // The click comes before the rows land: they land only through the event loop.
    panel->select(nodes[1].id);
    f.waitForRows();
    settle();
    ASSERT_EQ(f.tree.nodes().size(), 82u);
    EXPECT_EQ(panel->list()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(panel->detail()->values().node.id(), nodes[1].id);
}

// Another conversation of the project selects a node written while this panel was hidden (its
// list keeps the rows it last showed): the row is centred once the panel shows it again.
TEST(ExperimentsPanel, ASelectionMadeWhileHiddenIsCentredWhenShownAgain)
{
    TreeFixture f;
    const auto nodes = f.chain(80);
    auto panel = f.shownPanel();
    panel->list()->verticalScrollBar()->setValue(0);
    panel->hide();
    const Experiment late = f.node("late", nodes.back().id);
    f.tree.read();
    f.tree.setSelection(late.id);
    f.tree.read();
    settle();

    panel->show();
    f.waitForRows();
    settle();
    ASSERT_EQ(panel->list()->rowOf(late.id), 80u);
    const QRect row = panel->list()->rowRect(80);
    EXPECT_GE(row.top(), 0);
    EXPECT_LE(row.bottom(), panel->list()->viewport()->height());
    ASSERT_NE(panel->detail(), nullptr);
    EXPECT_EQ(panel->detail()->values().node.id(), late.id);
}

// A panel shown before its tree's first rows land does not call the project empty meanwhile.
TEST(ExperimentsPanel, TheEmptyTextWaitsForTheFirstRows)
{
    for (const int count : {0, 2}) {
        SCOPED_TRACE(count);
        TreeFixture f;
        f.chain(count);
        auto panel = f.panel();
        panel->show();
        ASSERT_TRUE(f.tree.reloading());
        EXPECT_FALSE(panel->emptyText()->isVisible());
        f.waitForRows();
        settle();
        EXPECT_EQ(panel->emptyText()->isVisible(), count == 0);
        EXPECT_EQ(panel->list()->isVisible(), count > 0);
    }
}

TEST(ExperimentsPanel, ListHeightHandleClampsAndPersists)
{
    TreeFixture f;
    const auto nodes = f.chain(3);
    struct Case {
        double dragged;
        double stored;
    };
    for (const Case& c : {Case{300, 300}, Case{20, 84}, Case{2000, 640}}) {
        auto panel = f.panel();
        panel->show();
        panel->select(nodes[0].id);
        f.waitForRows();
        settle();
        emit panel->handle()->sizeChanged(c.dragged);
        settle();
        EXPECT_EQ(f.preferences.experimentListHeight(), c.stored);
        EXPECT_EQ(panel->list()->height(), static_cast<int>(c.stored));
    }
    f.raw->sync();
    // A new launch reads it back; a broken stored value reads as the nearest end or the default.
    QSettings again(f.raw->fileName(), QSettings::IniFormat);
    EXPECT_EQ(again.value("experimentListHeight").toDouble(), 640);
    f.raw->setValue("experimentListHeight", 5000);
    EXPECT_EQ(f.preferences.experimentListHeight(), 640);
    f.raw->setValue("experimentListHeight", "tall");
    EXPECT_EQ(f.preferences.experimentListHeight(), 260);
}

// The handle stays centred on the line between the list and the detail while the person drags
// it and after: the next press on the line takes it wherever the last drag left it.
TEST(ExperimentsPanel, ListHandleFollowsTheLineItMoves)
{
    TreeFixture f;
    const auto nodes = f.chain(3);
    auto panel = f.shownPanel();
    panel->select(nodes[0].id);
    settle();
    PaneResizeHandle* handle = panel->handle();
    const auto centredOnLine = [&] {
        return handle->y() + PaneResizeHandle::thickness / 2 - panel->separator()->y();
    };
    ASSERT_EQ(panel->separator()->y(), 260);
    ASSERT_EQ(centredOnLine(), 0);
    const QPoint pressed = handle->mapToGlobal(handle->rect().center());
    QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFromGlobal(pressed));
    for (const int down : {40, 140, 90}) {
        SCOPED_TRACE(down);
        QTest::mouseMove(handle, handle->mapFromGlobal(pressed + QPoint(0, down)));
        settle();
        EXPECT_EQ(panel->list()->height(), 260 + down);
        EXPECT_EQ(panel->separator()->y(), 260 + down);
        EXPECT_EQ(centredOnLine(), 0);
    }
    QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFromGlobal(pressed + QPoint(0, 90)));
    settle();
    EXPECT_EQ(centredOnLine(), 0);
    EXPECT_EQ(f.preferences.experimentListHeight(), 350);
}

TEST(ExperimentsPanel, WatchesOnlyWhileShownAndTheStyleLaysTheTreeOut)
{
    TreeFixture f;
    f.node("a");
    auto panel = f.panel();
    EXPECT_FALSE(panel->watching());
    panel->show();
    EXPECT_TRUE(panel->watching());
    EXPECT_EQ(f.tree.watchers(), 1);
    panel->setStyle(TollinSettings::Tree::indented);
    EXPECT_FALSE(f.tree.drawsGraph());
    panel->hide();
    EXPECT_FALSE(panel->watching());
    EXPECT_EQ(f.tree.watchers(), 0);
}

TEST(ExperimentsPanel, AnIdenticalReadRepaintsNothing)
{
    TreeFixture f;
    const auto nodes = f.chain(5);
    auto panel = f.panel();
    panel->show();
    f.waitForRows();
    panel->select(nodes[2].id);
    // The node's changes are read away from the main thread; let that land first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.tree.changesReading(); }, 5000));
    settle();
    QTest::qWait(50);
    const int paints = panel->list()->paintCount();
    const int builds = panel->detail()->builds();
    f.tree.read();
    f.tree.read();
    settle();
    QTest::qWait(50);
    EXPECT_EQ(panel->list()->paintCount(), paints);
    EXPECT_EQ(panel->detail()->builds(), builds);
}

} // namespace
} // namespace tollin
