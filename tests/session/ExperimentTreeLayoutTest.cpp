/*
 * Checks ExperimentTree::layOut, which turns a flat list of experiments into ordered rows with
 * depth, lane and rail, and Lineage, which traces a selected row back to its root. Small inputs
 * are compared with hand-written tables, for which nodes are flattened into plain rows or
 * "id@lane" strings. Random forests are then tested twice: against rules that hold for every
 * layout, and row by row against test::referenceLayOut. The last argument of layOut picks the
 * graph layout when true, and the indented one, where the lane equals the depth and the rail stays
 * empty, when false.
 */
#include "ExperimentTree.h"
#include "ReferenceLayout.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace tollin {
namespace {

using Node = ExperimentTree::Node;
using Line = ExperimentTree::Rail::Line;
using Lineage = ExperimentTree::Lineage;

// The id doubles as the title. A parent of nullopt makes a root, and createdAt matters where
// siblings with equally large subtrees compete for their parent's lane.
Experiment experiment(const std::string& id, std::optional<std::string> parent, double createdAt,
                      bool archived = false)
{
    Experiment e;
    e.id = id;
    e.parentID = std::move(parent);
    e.createdAt = createdAt;
    e.archived = archived;
    e.title = id;
    return e;
}

// The nine experiments of the worked example, in the store's order.
std::vector<Experiment> example()
{
    // Nine experiments give eight rows: Q is archived and gets none, while O names a parent that
    // is not in the list and becomes a root. Below R, the subtree of Z holds three nodes, that of
    // Y two and that of X one, which decides the lanes in the graph layout.
    return {experiment("R", std::nullopt, 1), experiment("Z", "R", 2),
            experiment("X", "R", 3),          experiment("Y", "R", 4),
            experiment("Y1", "Y", 5),         experiment("Z1", "Z", 6),
            experiment("Z2", "Z1", 7),        experiment("O", "missing", 8),
            experiment("Q", "R", 9, true)};
}

// The parts of a Node that the worked examples check, with the parent as a plain string so that
// the tables can be written as literals.
struct Row {
    std::string id;
    int depth;
    std::optional<std::string> parent;
    int lane;
    // Lines of other ancestors that cross this row on their way to a later child. The line of the
    // row's own parent is in from instead.
    std::vector<Line> through;
    // The parent's lane and id, where the line enters this row. Empty for roots and throughout the
    // indented layout.
    std::optional<Line> from;
    // True when the parent's line continues below this row to a later sibling.
    bool goesOn;
    // True when a line leaves this row towards children that have rows, in the graph layout only.
    bool down;
};

std::vector<Row> rowsOf(const std::vector<Node>& nodes)
{
    std::vector<Row> rows;
    for (const Node& n : nodes)
        rows.push_back({n.id(), n.depth,
                        n.parent ? std::optional<std::string>(n.parent->str()) : std::nullopt,
                        n.lane, n.rail.through, n.rail.from, n.rail.goesOn, n.rail.down});
    return rows;
}

// Compares field by field, so a failure names the row and the field that differ.
void expectRows(const std::vector<Node>& nodes, const std::vector<Row>& expected)
{
    std::vector<Row> rows = rowsOf(nodes);
    // Guards the indexing below. A failed ASSERT returns from this helper only, not from the test
    // that called it.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i) + " " + expected[i].id);
        EXPECT_EQ(rows[i].id, expected[i].id);
        EXPECT_EQ(rows[i].depth, expected[i].depth);
        EXPECT_EQ(rows[i].parent, expected[i].parent);
        EXPECT_EQ(rows[i].lane, expected[i].lane);
        EXPECT_EQ(rows[i].through, expected[i].through);
        EXPECT_EQ(rows[i].from, expected[i].from);
        EXPECT_EQ(rows[i].goesOn, expected[i].goesOn);
        EXPECT_EQ(rows[i].down, expected[i].down);
    }
}

// Z has the largest subtree, so it continues R's lane 0 and is placed after X and Y, which step
// right to lane 1. Y1 is crossed by R's line because that line still has to reach Z further down.
// Z2 steps right to lane 1 although it is an only child, since it has no children itself.
TEST(ExperimentTreeLayout, GraphLayoutOfTheWorkedExample)
{
    const std::nullopt_t none = std::nullopt;
    expectRows(ExperimentTree::layOut(example(), {}, {}, true),
               {
                   {"R", 0, none, 0, {}, none, false, true},
                   {"X", 1, "R", 1, {}, Line{0, "R"}, true, false},
                   {"Y", 1, "R", 1, {}, Line{0, "R"}, true, true},
                   {"Y1", 2, "Y", 2, {Line{0, "R"}}, Line{1, "Y"}, false, false},
                   {"Z", 1, "R", 0, {}, Line{0, "R"}, false, true},
                   {"Z1", 2, "Z", 0, {}, Line{0, "Z"}, false, true},
                   {"Z2", 3, "Z1", 1, {}, Line{0, "Z1"}, false, false},
                   {"O", 0, none, 0, {}, none, false, false},
               });
}

// Without the graph, siblings keep their stored order, so Z comes before X and Y here.
TEST(ExperimentTreeLayout, IndentedLayoutOfTheWorkedExample)
{
    const std::nullopt_t none = std::nullopt;
    expectRows(ExperimentTree::layOut(example(), {}, {}, false),
               {
                   {"R", 0, none, 0, {}, none, false, false},
                   {"Z", 1, "R", 1, {}, none, false, false},
                   {"Z1", 2, "Z", 2, {}, none, false, false},
                   {"Z2", 3, "Z1", 3, {}, none, false, false},
                   {"X", 1, "R", 1, {}, none, false, false},
                   {"Y", 1, "R", 1, {}, none, false, false},
                   {"Y1", 2, "Y", 2, {}, none, false, false},
                   {"O", 0, none, 0, {}, none, false, false},
               });
}

// Joins id and lane, as in "A1@1", so that one vector comparison covers both the order and the
// lanes.
std::vector<std::string> ids(const std::vector<Node>& nodes)
{
    std::vector<std::string> out;
    for (const Node& n : nodes)
        out.push_back(n.id() + "@" + std::to_string(n.lane));
    return out;
}

// Which child continues its parent's lane, and where it goes.
TEST(ExperimentTreeLayout, MainChildChoice)
{
    struct Case {
        std::string name;
        std::vector<Experiment> experiments;
        std::vector<std::string> rows; // id@lane
    };
    // Only a child that has children can continue the lane, and it then moves behind its siblings.
    // With equal subtree sizes, B created at 5 wins over A created at 2. With equal times too, A
    // wins as the first stored, so B is listed before it. L1 and L2 name each other as parent, so
    // no root leads to them.
    const std::vector<Case> cases = {
        {"no experiments", {}, {}},
        {"only archived", {experiment("A", std::nullopt, 1, true)}, {}},
        {"leaves keep their order one lane right",
         {experiment("P", std::nullopt, 1), experiment("A", "P", 3), experiment("B", "P", 2)},
         {"P@0", "A@1", "B@1"}},
        {"one leaf child steps right",
         {experiment("P", std::nullopt, 1), experiment("A", "P", 2)},
         {"P@0", "A@1"}},
        {"one child with children continues",
         {experiment("P", std::nullopt, 1), experiment("A", "P", 2), experiment("A1", "A", 3)},
         {"P@0", "A@0", "A1@1"}},
        {"equal sizes: the later created continues, placed last",
         {experiment("P", std::nullopt, 1), experiment("B", "P", 5), experiment("A", "P", 2),
          experiment("B1", "B", 6), experiment("A1", "A", 3)},
         {"P@0", "A@1", "A1@2", "B@0", "B1@1"}},
        {"equal sizes and times: the first in stored order continues",
         {experiment("P", std::nullopt, 1), experiment("A", "P", 2), experiment("B", "P", 2),
          experiment("A1", "A", 3), experiment("B1", "B", 3)},
         {"P@0", "B@1", "B1@2", "A@0", "A1@1"}},
        {"child of an archived node becomes a root in stored order",
         {experiment("R", std::nullopt, 1), experiment("G", std::nullopt, 2, true),
          experiment("C", "G", 3), experiment("S", std::nullopt, 4)},
         {"R@0", "C@0", "S@0"}},
        {"roots are never reordered",
         {experiment("A", std::nullopt, 1), experiment("B", std::nullopt, 2),
          experiment("B1", "B", 3), experiment("B2", "B1", 4)},
         {"A@0", "B@0", "B1@0", "B2@1"}},
        {"a loop of parents gets no row",
         {experiment("R", std::nullopt, 1), experiment("L1", "L2", 2), experiment("L2", "L1", 3)},
         {"R@0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(ExperimentTree::layOut(c.experiments, {}, {}, true)), c.rows);
    }
}

TEST(ExperimentTreeLayout, RowsCarryTheirRunsAndCitationsInTheOrderReceived)
{
    auto run = [](const std::string& id, const std::string& experiment, int number) {
        // The qualification is needed: inside a test body, plain Run would find the member
        // function of testing::Test.
        tollin::Run r;
        r.id = id;
        r.experimentID = experiment;
        r.number = number;
        return r;
    };
    Citation cited;
    cited.experimentID = "A";
    cited.reason = "baseline";
    const std::vector<Experiment> experiments = {experiment("A", std::nullopt, 1),
                                                 experiment("B", "A", 2, true)};
    // Run 2 belongs to the archived B and run 3 to an id that is not in the list, so neither may
    // turn up on the row of A.
    const std::vector<Node> rows = ExperimentTree::layOut(
        experiments, {run("1", "A", 1), run("2", "B", 2), run("3", "gone", 3), run("4", "A", 4)},
        {cited}, true);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].runs.size(), 2u);
    EXPECT_EQ(rows[0].runs[0].id, "1");
    EXPECT_EQ(rows[0].runs[1].id, "4");
    EXPECT_EQ(rows[0].latestRun()->id, "4");
    EXPECT_EQ(rows[0].citations, std::vector<Citation>{cited});
    EXPECT_FALSE(rows[0].rail.down); // its only child is archived
}

TEST(ExperimentTreeLayout, LineageOfTheWorkedExample)
{
    const std::vector<Node> rows = ExperimentTree::layOut(example(), {}, {}, true);
    const Lineage lineage(rows, std::string("Z2"));
    // Maps each ancestor of the selection to the row index of its child on the path. The rows are
    // R, X, Y, Y1, Z, Z1, Z2, O, so R leads to Z at 4, Z to Z1 at 5 and Z1 to Z2 at 6.
    EXPECT_EQ(lineage.next, (decltype(lineage.next){{"Z1", 6}, {"Z", 5}, {"R", 4}}));
    for (const char* id : {"Z2", "Z1", "Z", "R"})
        EXPECT_TRUE(lineage.contains(id)) << id;
    for (const char* id : {"X", "Y", "Y1", "O"})
        EXPECT_FALSE(lineage.contains(id)) << id;

    struct Extends {
        std::string owner;
        int row;
        bool strictly;
        bool expected;
    };
    // R's highlighted line ends at row 4. Row 3 lies before it, so the line goes strictly past;
    // row 4 itself counts only when strictly is false. Y is not an ancestor of Z2, so its line is
    // not extended at any row.
    for (const Extends& c :
         {Extends{"R", 3, true, true}, Extends{"R", 4, true, false}, Extends{"R", 4, false, true},
          Extends{"Y", 3, false, false}, Extends{"Y", 0, false, false}}) {
        EXPECT_EQ(lineage.extends(c.owner, c.row, c.strictly), c.expected)
            << c.owner << " past " << c.row << (c.strictly ? " strictly" : "");
    }

    struct Case {
        std::optional<std::string> selection;
        std::vector<std::string> contained;
    };
    // None of these selections has an ancestor among the rows: nothing is selected, R is a root,
    // and "gone" has no row. The last is still kept as the selection, yet no row is contained.
    for (const Case& c : {Case{std::nullopt, {}}, Case{"R", {"R"}}, Case{"gone", {"gone"}}}) {
        const Lineage other(rows, c.selection);
        EXPECT_TRUE(other.next.empty());
        EXPECT_EQ(other.selected, c.selection);
        for (const Node& row : rows)
            EXPECT_EQ(other.contains(row.id()),
                      std::count(c.contained.begin(), c.contained.end(), row.id()) > 0);
    }
}

// A chain deeper than any call stack would allow is laid out and traced without recursion.
TEST(ExperimentTreeLayout, LaysOutAVeryLongChain)
{
    constexpr int length = 200000;
    std::vector<Experiment> chain;
    chain.reserve(length);
    chain.push_back(experiment("0", std::nullopt, 0));
    for (int i = 1; i < length; ++i)
        chain.push_back(experiment(std::to_string(i), std::to_string(i - 1), i));
    for (bool graph : {true, false}) {
        const std::vector<Node> rows = ExperimentTree::layOut(chain, {}, {}, graph);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(length));
        EXPECT_EQ(rows.back().depth, length - 1);
        // In the graph, each node but the last is an only child with a child of its own and stays
        // in lane 0; the last is a leaf and steps to lane 1. Indented, the lane grows with the
        // depth.
        EXPECT_EQ(rows.back().lane, graph ? 1 : length - 1);
        const Lineage lineage(rows, rows.back().id());
        EXPECT_EQ(lineage.next.size(), static_cast<std::size_t>(length - 1));
    }
}

// Random forests, checked against what every layout must hold: a depth-first order in which
// each subtree is one block under its parent's row, lanes that stay or step one right, the
// parent's line entering every child, at most one open line per owner, none between roots.
TEST(ExperimentTreeLayout, RandomForestsKeepTheLayoutsInvariants)
{
    // The fixed seed repeats the same sequence on each run, so the round named in a failure can be
    // run again.
    std::mt19937 random(20260101);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int count = 1 + static_cast<int>(random() % 60);
        std::vector<Experiment> experiments;
        for (int i = 0; i < count; ++i) {
            std::optional<std::string> parent;
            // Parents are drawn from the smaller indices, which rules out loops and lists every
            // parent before its children. The test for i > 0 also keeps the modulus from being
            // zero.
            if (i > 0 && random() % 4 != 0)
                parent = std::to_string(random() % i);
            if (random() % 15 == 0)
                parent = "nowhere";
            // Only five creation times exist, so ties between siblings are frequent.
            experiments.push_back(experiment(
                std::to_string(i), parent, static_cast<double>(random() % 5), random() % 10 == 0));
        }
        for (bool graph : {true, false}) {
            const std::vector<Node> rows = ExperimentTree::layOut(experiments, {}, {}, graph);
            std::map<std::string, int> index;
            for (int i = 0; i < static_cast<int>(rows.size()); ++i)
                index[rows[i].id()] = i;
            // Parents come first here, so every experiment that is not archived has one row.
            for (const Experiment& e : experiments)
                if (!e.archived) {
                    EXPECT_EQ(index.count(e.id), 1u) << e.id;
                }
            for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
                const Node& row = rows[i];
                // Roots start afresh in lane 0 with no line in or across. The checks further down
                // need a parent row, hence the continue.
                if (!row.parent) {
                    EXPECT_EQ(row.depth, 0);
                    EXPECT_EQ(row.lane, 0);
                    EXPECT_TRUE(row.rail.through.empty());
                    EXPECT_FALSE(row.rail.from);
                    EXPECT_FALSE(row.rail.goesOn);
                    continue;
                }
                const std::string parentID(row.parent->str());
                // Must come before the lookup, because index[parentID] would insert a missing id
                // as row 0.
                ASSERT_EQ(index.count(parentID), 1u);
                const int p = index[parentID];
                const Node& parent = rows[p];
                EXPECT_LT(p, i);
                EXPECT_EQ(row.depth, parent.depth + 1);
                // Compared only for rows with a parent, since a root may name a parent that is
                // archived or absent.
                EXPECT_EQ(row.experiment.parentID, row.parent);
                // The rows between the parent and this one all lie in the parent's subtree.
                for (int between = p + 1; between < i; ++between)
                    EXPECT_GT(rows[between].depth, parent.depth);
                // Searches all later rows, not just the next one, because the whole subtree of
                // this row may lie before its sibling.
                bool laterSibling = false;
                for (int after = i + 1; after < static_cast<int>(rows.size()); ++after)
                    laterSibling = laterSibling || rows[after].parent == row.parent;
                if (graph) {
                    EXPECT_EQ(row.rail.goesOn, laterSibling);
                    EXPECT_TRUE(row.lane == parent.lane || row.lane == parent.lane + 1);
                    EXPECT_EQ(row.rail.from, (Line{parent.lane, parent.id()}));
                    EXPECT_TRUE(parent.rail.down);
                } else {
                    EXPECT_EQ(row.lane, row.depth);
                    EXPECT_EQ(row.rail, ExperimentTree::Rail{});
                }
                std::set<std::string> owners;
                // A second line of the same owner makes insert report false. The parent must not
                // appear either, as its line is already the one in from.
                for (const Line& line : row.rail.through) {
                    EXPECT_TRUE(owners.insert(std::string(line.owner.str())).second)
                        << "two lines of " << line.owner.str();
                    EXPECT_NE(line.owner, *row.parent);
                }
            }
        }
    }
}

// The layout against the one it replaced, over random forests holding what a store hands over
// and more: parents listed after their children, loops, ids given twice, archived parents,
// orphans, equal creation times, long ids, runs and citations of archived or missing nodes.
TEST(ExperimentTreeLayout, RandomForestsAreLaidOutAsTheReferenceDoes)
{
    std::mt19937 random(20261217);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Every tenth round may reach 1999 experiments, the others 79. A count of 0 is possible
        // and tests the empty forest.
        const int count = static_cast<int>(random() % (round % 10 == 0 ? 2000 : 80));
        // Indices that leave 3 when divided by 7, such as 3 and 10, get ids too long for the
        // inline buffer of common std::string implementations, so both short and heap-held ids are
        // mixed in one forest.
        auto id = [&](int i) {
            return i % 7 == 3 ? "an-id-longer-than-a-short-string-" + std::to_string(i)
                              : std::to_string(i);
        };
        std::vector<Experiment> experiments;
        for (int i = 0; i < count; ++i) {
            std::optional<std::string> parent;
            // Of twelve draws, one leaves a root, one picks any node, one names a missing parent,
            // two extend a chain from the previous node and seven pick some earlier node. The
            // first experiment stays a root where an earlier one would be needed.
            switch (random() % 12) {
            case 0:
                break;
            case 1:
                parent = id(static_cast<int>(random() % count)); // later, or itself
                break;
            case 2:
                parent = "nowhere";
                break;
            case 3:
            case 4:
                if (i > 0)
                    parent = id(i - 1);
                break;
            default:
                if (i > 0)
                    parent = id(static_cast<int>(random() % i));
            }
            // A repeated id takes the place of the experiment's own, so children that name the
            // unused id may find no parent.
            const bool twice = i > 0 && random() % 25 == 0;
            experiments.push_back(experiment(twice ? id(static_cast<int>(random() % i)) : id(i),
                                             parent, static_cast<double>(random() % 4),
                                             random() % 12 == 0));
        }
        std::vector<tollin::Run> runs;
        std::vector<Citation> citations;
        for (int k = 0; count > 0 && k < count; ++k) {
            // The two indices past the end belong to no experiment, so some runs and citations
            // have an owner that does not exist.
            const std::string owner = id(static_cast<int>(random() % (count + 2)));
            if (random() % 2 == 0) {
                tollin::Run run;
                run.id = "run-" + std::to_string(k);
                run.experimentID = owner;
                run.number = k;
                runs.push_back(run);
            }
            if (random() % 4 == 0) {
                Citation citation;
                citation.experimentID = owner;
                citation.reason = "reason " + std::to_string(k);
                citations.push_back(citation);
            }
        }
        for (bool graph : {true, false}) {
            SCOPED_TRACE(graph ? "graph" : "indented");
            const std::vector<Node> rows =
                ExperimentTree::layOut(experiments, runs, citations, graph);
            const std::vector<Node> expected =
                test::referenceLayOut(experiments, runs, citations, graph);
            // Ends the test on a mismatch, which keeps expected[i] in range below.
            ASSERT_EQ(rows.size(), expected.size());
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows[i] != expected[i]) {
                    // Only the first differing row is reported, as one shifted row would make
                    // those after it differ too. The break leaves just this loop; the other layout
                    // and the later rounds still run.
                    ADD_FAILURE() << "row " << i << " (" << expected[i].id() << ") differs";
                    break;
                }
        }
    }
}

} // namespace
} // namespace tollin
