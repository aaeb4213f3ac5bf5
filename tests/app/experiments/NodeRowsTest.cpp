/*
 * Turns hand-made runs and nodes into the words, colours, dots and distances of an experiment's
 * row and compares them with fixed values. The first two tests are tables whose runs come from one
 * builder, and the last calls the geometry functions on bare nodes; no widget is created.
 */
#include "NodeRows.h"

#include "Palette.h"

#include <gtest/gtest.h>

namespace tollin {
namespace {

// Exit code and result stay unset unless given, which lets a table tell a run that ended without a
// code from one that exited with 0.
Run run(Run::Status status, std::optional<std::int32_t> exitCode = std::nullopt,
        std::optional<std::string> result = std::nullopt)
{
    Run r;
    r.number = 1;
    r.status = status;
    r.exitCode = exitCode;
    r.result = std::move(result);
    return r;
}

TEST(NodeRows, StatusWordsAndColoursOfEveryStatus)
{
    struct Case {
        // Qualified because a test body belongs to a class derived from testing::Test, whose own
        // Run() would be found first. Run::Status needs no such help: lookup before :: skips
        // functions.
        tollin::Run run;
        QString text;
        QColor colour;
        RunDot::Look dot;
    };
    // A code of 0 is still written out, but a cancelled run with 143 reads just "cancelled" and
    // stays muted.
    const std::vector<Case> cases = {
        {run(Run::Status::queued), "queued", Palette::live(), RunDot::Look::live},
        {run(Run::Status::running), "running", Palette::live(), RunDot::Look::live},
        {run(Run::Status::succeeded), "succeeded", Palette::muted(), RunDot::Look::ended},
        {run(Run::Status::succeeded, 0), "succeeded, exit 0", Palette::muted(),
         RunDot::Look::ended},
        {run(Run::Status::failed, 1), "failed, exit 1", Palette::failed(), RunDot::Look::failed},
        {run(Run::Status::failed, -9), "failed, exit -9", Palette::failed(), RunDot::Look::failed},
        {run(Run::Status::failed), "failed", Palette::failed(), RunDot::Look::failed},
        {run(Run::Status::cancelled, 143), "cancelled", Palette::muted(), RunDot::Look::ended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(runStatusText(c.run), c.text);
        EXPECT_EQ(runStatusColour(c.run), c.colour);
        EXPECT_EQ(RunDot::lookOf(&c.run), c.dot);
    }
    EXPECT_EQ(RunDot::lookOf(nullptr), RunDot::Look::ring);
}

TEST(NodeRows, SummaryLockAndAccessibleValueFollowTheRuns)
{
    struct Case {
        const char* name;
        std::vector<tollin::Run> runs;
        QString summary;
        QString value;
    };
    // A newer run in progress hides neither the earlier loss of 0.25 nor the Frozen value. A
    // result without a number freezes the node too, but leaves the summary empty.
    const std::vector<Case> cases = {
        {"no runs", {}, "", "Provisional"},
        {"running after a result",
         {run(Run::Status::succeeded, 0, R"({"loss": 0.25})"), run(Run::Status::running)},
         "loss 0.25",
         "Frozen"},
        {"a result without a number",
         {run(Run::Status::succeeded, 0, R"({"note": "x"})")},
         "",
         "Frozen"},
        {"failed without a result", {run(Run::Status::failed, 1)}, "", "Provisional"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExperimentTree::Node node;
        node.runs = c.runs;
        EXPECT_EQ(NodeRow::summary(node), c.summary);
        EXPECT_EQ(NodeRow::accessibleValue(node), c.value);
    }
}

TEST(NodeRows, IndentAndRootGaps)
{
    ExperimentTree::Node node;
    node.lane = 3;
    // The flag changes the step per lane, not the 8 added to it: lane 3 starts at 44 with it and
    // at 50 without.
    EXPECT_EQ(NodeRow::leading(node, true), 3 * 12 + 8);
    EXPECT_EQ(NodeRow::leading(node, false), 3 * 14 + 8);

    ExperimentTree::Node root; // no line from a parent
    ExperimentTree::Node child;
    // The line from a parent is what tells a child from a root: at the same index 4 it brings the
    // gap from 8 down to 0.
    child.rail.from = ExperimentTree::Rail::Line{0, "R"};
    EXPECT_EQ(NodeRow::gapAbove(root, 0, true), 0);  // the first root
    EXPECT_EQ(NodeRow::gapAbove(root, 4, true), 8);  // a later root
    EXPECT_EQ(NodeRow::gapAbove(root, 4, false), 0); // never in the indented layout
    EXPECT_EQ(NodeRow::gapAbove(child, 4, true), 0);
}

} // namespace
} // namespace tollin
