#include "RunPane.h"

#include "../ui/Grabs.h"
#include "ChangesView.h"
#include "ComparisonMenu.h"
#include "HostileText.h"
#include "IconButton.h"
#include "Ids.h"
#include "LabFixture.h"
#include "RunLogView.h"
#include "RunTelemetryGrid.h"
#include "TabPill.h"
#include "TelemetryPanelView.h"
#include "TemporaryFolder.h"
#include "Time.h"
#include "UsageChart.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace tollin {
namespace {

using Status = Run::Status;
using Content = RunPane::Content;

TEST(RunPane, ShapeByNodeRunAndTab)
{
    struct Case {
        const char* name;
        bool node;
        std::optional<Status> run;
        bool telemetry;
        RunTab tab;
        RunPane::Shape shape;
    };
    // drawn, pills, telemetry pill, compare, stop, usage, changes status, content
    const std::vector<Case> table = {
        {"no node", false, Status::running, true, RunTab::log, {}},
        {"no run, log tab", true, std::nullopt, false, RunTab::log,
         {true, false, false, false, false, false, true, Content::changes}},
        {"no run, telemetry tab", true, std::nullopt, true, RunTab::telemetry,
         {true, false, false, true, false, false, true, Content::changes}},
        {"queued", true, Status::queued, false, RunTab::log,
         {true, true, false, false, true, false, false, Content::log}},
        {"running, log", true, Status::running, true, RunTab::log,
         {true, true, true, false, true, true, false, Content::log}},
        {"running, telemetry", true, Status::running, true, RunTab::telemetry,
         {true, true, true, true, true, true, false, Content::telemetry}},
        {"running, telemetry tab without telemetry", true, Status::running, false,
         RunTab::telemetry, {true, true, false, false, true, true, false, Content::log}},
        {"running, changes", true, Status::running, true, RunTab::changes,
         {true, true, true, false, true, false, true, Content::changes}},
        {"succeeded", true, Status::succeeded, false, RunTab::log,
         {true, true, false, false, false, false, false, Content::log}},
        {"failed, telemetry", true, Status::failed, true, RunTab::telemetry,
         {true, true, true, true, false, false, false, Content::telemetry}},
        {"cancelled, changes", true, Status::cancelled, false, RunTab::changes,
         {true, true, false, false, false, false, true, Content::changes}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunPane::shapeFor(c.node, c.run, c.telemetry, c.tab), c.shape);
    }
}

// A project whose one node has runs of the given statuses, its tree read.
struct Staged {
    test::TemporaryFolder folder;
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "db.sqlite");
    Project project = store->createProject("vision", {(folder / "vision").string()});
    Experiment node{newId(), project.id, std::nullopt, "warmup", "tollin/warmup", "Warmup", "",
                    "train", false, std::nullopt, 1};
    ExperimentTree tree{Lab{store, project, folder / "Runs", "/nonexistent"}};
    std::vector<Run> runs;

    explicit Staged(std::vector<Status> statuses, std::string title = "Warmup")
    {
        node.title = std::move(title);
        store->insertExperiment(node);
        for (Status status : statuses) {
            runs.push_back(store->createRun(newId(), node, "abc", folder / newId()));
            if (status == Status::running)
                store->markRunning(runs.back().id, 1);
            else if (status != Status::queued)
                store->finishRun(runs.back().id, status, 0, std::nullopt);
        }
        // No process of the test is the run's: no sample comes but those a test gives.
        tree.setReader([](std::int32_t) { return std::nullopt; });
        tree.read();
        tree.setSelection(node.id);
    }
};

// Whether the pane would draw the piece (the pane itself stays off screen, so nothing watches
// the tree and only the test's values show).
bool drawn(const QWidget* piece, const RunPane& pane)
{
    return piece->isVisibleTo(&pane);
}

// A pane over its own tree, since the tree cannot be shared by two panes' folders.
struct StagedPane {
    Staged staged{{Status::succeeded, Status::failed}};
    RunPane pane{staged.tree, TollinSettings{}, [] {}};
    StagedPane() { pane.resize(900, 600); }
};

TEST(RunPane, FollowsTheAppearanceWhileShown)
{
    expectFollowsTheAppearance([] { return std::make_unique<StagedPane>(); },
                               [](StagedPane& shown) -> QWidget& { return shown.pane; });
}

TEST(RunPane, HeaderFollowsTheRunAndPillsAskForTheirTab)
{
    Staged staged({Status::succeeded, Status::running});
    int closed = 0;
    RunPane pane(staged.tree, TollinSettings{}, [&] { ++closed; });
    std::vector<RunTab> asked;
    QObject::connect(&pane, &RunPane::tabPicked, [&](RunTab tab) { asked.push_back(tab); });
    pane.resize(900, 600);
    EXPECT_EQ(pane.titleText(), "Warmup");
    const QStringList status = pane.statusTexts();
    ASSERT_GE(status.size(), 4);
    EXPECT_EQ(status[0], "#2");
    EXPECT_EQ(status[1], "running");
    EXPECT_EQ(status.last(), "tollin/warmup"); // no usage sample yet: no process count
    EXPECT_TRUE(drawn(pane.stopButton(), pane));
    EXPECT_EQ(pane.stopButton()->toolTip(), "Stop run 2 and everything it started");
    EXPECT_TRUE(drawn(pane.usageRow(), pane));
    for (UsageChart* chart : pane.usageCharts())
        EXPECT_EQ(chart->valueText(), QString(QChar(0x2014)));
    EXPECT_FALSE(drawn(pane.telemetryPill(), pane));
    EXPECT_EQ(pane.currentContent(), pane.logView());

    staged.tree.preview(std::vector<ExperimentTree::Usage>{{1, 0.5, 1024, std::nullopt, 1}});
    EXPECT_EQ(pane.statusTexts().last(), "1 process");
    staged.tree.preview(std::vector<ExperimentTree::Usage>{{1, 0.5, 1024, std::nullopt, 3}});
    EXPECT_EQ(pane.statusTexts().last(), "3 processes");

    pane.changesPill()->click();
    pane.logPill()->click();
    EXPECT_EQ(asked, (std::vector<RunTab>{RunTab::changes, RunTab::log}));
    EXPECT_EQ(pane.tab(), RunTab::log); // the host decides

    // The changes tab: the changes sentence, no usage row, Stop still there.
    pane.setTab(RunTab::changes);
    EXPECT_FALSE(drawn(pane.usageRow(), pane));
    EXPECT_TRUE(drawn(pane.stopButton(), pane));
    staged.tree.preview(std::optional<Changes>(Changes{"base", "main", false, {}}));
    EXPECT_EQ(pane.statusTexts(),
              (QStringList{"No changes against main", "tollin/warmup against main"}));
    ASSERT_NE(pane.changesView(), nullptr);
    EXPECT_EQ(pane.changesView()->emptyText(), "No changes against main.");

    emit pane.closeButton()->clicked();
    pane.closeAction()->trigger();
    EXPECT_EQ(closed, 2);
}

// A node's title comes from the agent as it wrote it, without a limit. The pane's heading
// measured and shaped all of a title of megabytes for every layout and every paint (each tick of
// a running run's clock), seconds each, and the window stalled. It asks for the room all the
// screens give at most, draws the title cut at the pane's edge and keeps it whole.
TEST(RunPane, ATitleOfMegabytesAsksForTheScreensWidthAtMost)
{
    const std::string huge = test::repeatedWords(300'000);
    Staged staged({Status::running}, huge);
    RunPane pane(staged.tree, TollinSettings{}, [] {});
    pane.resize(900, 600);
    EXPECT_EQ(pane.titleText(), QString::fromStdString(huge));
    EXPECT_EQ(pane.statusTexts().value(1), "running");
    const int screens = pane.screen()->virtualGeometry().width();
    Staged cutStaged({Status::running}, huge.substr(0, std::size_t(screens)));
    RunPane cut(cutStaged.tree, TollinSettings{}, [] {});
    // Asked and drawn again, as the running clock and each change of the row do.
    for (int layout = 0; layout < 3; ++layout) {
        pane.updateGeometry();
        EXPECT_GE(pane.sizeHint().width(), screens);
        EXPECT_EQ(pane.sizeHint(), cut.sizeHint());
        EXPECT_EQ(pane.grab().width(), 900);
    }
}

// A title with a line break or a tab in it is drawn as the one line the spaces would give.
TEST(RunPane, TitlesWithBreaksShowOnOneLine)
{
    for (const char* brk : {"\n", "\r\n", "\t", "\u2028", "\u2029"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(brk)));
        const std::string space = std::string(brk) == "\r\n" ? "  " : " ";
        Staged brokenStaged({Status::succeeded}, "Warm" + std::string(brk) + "up the model");
        Staged plainStaged({Status::succeeded}, "Warm" + space + "up the model");
        RunPane broken(brokenStaged.tree, TollinSettings{}, [] {});
        RunPane plain(plainStaged.tree, TollinSettings{}, [] {});
        broken.resize(900, 600);
        plain.resize(900, 600);
        EXPECT_TRUE(broken.grab().toImage() == plain.grab().toImage());
    }
}

TEST(RunPane, ChangesTabShowsSkeletonFailureOrViewAndAPickLastsWithTheView)
{
    Staged staged({Status::succeeded});
    RunPane pane(staged.tree, TollinSettings{}, [] {});
    pane.setTab(RunTab::changes);
    pane.resize(900, 600);
    staged.tree.preview(std::optional<Changes>());
    EXPECT_EQ(pane.currentContent()->accessibleName(), "Reading the changes");
    Changes changes{"base", "main", false, {}};
    for (const char* path : {"a.py", "b.py"})
        changes.files.push_back({path, std::nullopt, Changes::Kind::modified, 1, 0,
                                 Changes::File::Shown::lines, {}});
    staged.tree.preview(std::optional<Changes>(changes));
    ASSERT_EQ(pane.currentContent(), pane.changesView());
    EXPECT_EQ(pane.statusTexts(),
              (QStringList{"2 files", "+2", "tollin/warmup against main"})); // no result yet
    pane.changesView()->pick("b.py");
    changes.files[0].added = 5;
    staged.tree.preview(std::optional<Changes>(changes)); // new changes keep the pick
    EXPECT_EQ(pane.changesView()->picked(), "b.py");
    staged.tree.preview(std::optional<Changes>());
    staged.tree.preview(std::optional<Changes>(changes)); // after the skeleton, unpicked
    EXPECT_EQ(pane.changesView()->picked(), std::nullopt);
}

TEST(RunPane, ShowingKeepsTwoThousandLinesAndWatchesUntilHidden)
{
    Staged staged({Status::succeeded});
    QWidget window;
    auto* pane = new RunPane(staged.tree, TollinSettings{}, [] {}, &window);
    pane->hide();
    window.show();
    std::vector<int> counts;
    for (int round = 0; round < 2; ++round) {
        pane->show();
        counts.push_back(staged.tree.logLines());
        EXPECT_EQ(staged.tree.watchers(), 1);
        pane->hide();
        QApplication::processEvents(); // the tree is let go once the event loop is back
        counts.push_back(staged.tree.logLines());
        EXPECT_EQ(staged.tree.watchers(), 0);
    }
    EXPECT_EQ(counts, (std::vector<int>{2000, 200, 2000, 200}));
}

// Another run's log starts again at line 1: what the view measured and picked in the old run's
// lines must not stay on the new run's lines of the same numbers.
TEST(RunPane, AnotherRunsLogIsMeasuredAfreshAndDropsThePick)
{
    Staged staged({Status::succeeded});
    auto writeLog = [](const tollin::Run& run, const std::string& text) {
        std::filesystem::create_directories(run.directory);
        std::ofstream(run.logURL()) << text;
    };
    writeLog(staged.runs[0], "a\nb\nc\n");
    RunPane pane(staged.tree, TollinSettings{}, [] {});
    pane.resize(900, 600);
    staged.tree.read();
    RunLogView& log = *pane.logView();
    ASSERT_EQ(log.lines().size(), 3u);
    log.viewport()->repaint(); // the rows' widths are measured as they are drawn
    QTest::keyClick(&log, Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(log.selectedText(), "a\nb\nc");

    const std::string wide(400, 'w');
    staged.runs.push_back(staged.store->createRun(newId(), staged.node, "abc",
                                                  staged.folder / newId()));
    writeLog(staged.runs.back(), wide + "\nb\nc\n");
    staged.tree.read();
    ASSERT_EQ(log.lines().size(), 3u);
    ASSERT_EQ(log.lines()[0].text, wide);
    EXPECT_EQ(log.widths(), LogWidths::measure(log.lines(), log.codeFont()));
    log.viewport()->repaint();
    QApplication::processEvents();
    // The wide line's end can be scrolled to.
    EXPECT_GE(log.horizontalScrollBar()->maximum() + log.viewport()->width(),
              int(log.gutterWidth(log.lines()[0]) +
                  TextAdvances(log.codeFont()).width(std::string_view(wide))));
    EXPECT_EQ(log.selectedText(), "");
}

TEST(RunPane, CaptureInBothAppearances)
{
    Staged staged({Status::running});
    std::vector<ExperimentTree::Usage> usage;
    for (int i = 0; i < 20; ++i)
        usage.push_back({now() - 60 + i * 3, 0.5 + i % 5 * 0.3, std::uint64_t(1e9 + i * 3e7),
                         0.4, 2});
    staged.tree.preview(usage);
    grabInBothAppearances("run-pane", [&](QWidget& sheet, Appearance) {
        auto* pane = new RunPane(staged.tree, TollinSettings{}, [] {}, &sheet);
        std::vector<RunLog::Line> lines;
        for (int n = 1; n <= 40; ++n)
            lines.push_back({n, 800000000.0 + n, "step " + std::to_string(n) + "\tloss 0.5"});
        pane->logView()->setLines(lines);
        sheet.resize(900, 560);
        pane->setGeometry(sheet.rect());
    });
}

// The telemetry tab of a run still writing: new points redraw the charts, and the place the
// person scrolled to in the grid stays.
TEST(RunPane, GrowingTelemetryKeepsTheGridsScrollPlace)
{
    Staged staged({Status::running});
    std::filesystem::create_directories(staged.runs.back().directory);
    const auto write = [&](int from, int to) {
        std::ofstream file(staged.runs.back().telemetryURL(), std::ios::app);
        for (int step = from; step < to; ++step) {
            file << "{\"step\": " << step;
            for (int key = 0; key < 12; ++key)
                file << ", \"k" << key << "\": " << step * (key + 1);
            file << "}\n";
        }
    };
    write(0, 5);
    RunPane pane(staged.tree, TollinSettings{}, [] {});
    pane.setTab(RunTab::telemetry);
    pane.resize(900, 600);
    pane.show();
    staged.tree.read();
    QApplication::processEvents();
    ASSERT_NE(pane.telemetryGrid(), nullptr);
    ASSERT_EQ(pane.currentContent(), pane.telemetryGrid());
    QScrollBar* bar = pane.telemetryGrid()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200);
    bar->setValue(bar->maximum() / 2);
    const int place = bar->value();

    write(5, 10);
    staged.tree.read();
    QApplication::processEvents();
    ASSERT_NE(pane.telemetryGrid(), nullptr);
    EXPECT_EQ(pane.telemetryGrid()->verticalScrollBar()->value(), place);

    // Another run's grid starts at its top.
    staged.runs.push_back(
        staged.store->createRun(newId(), staged.node, "abc", staged.folder / newId()));
    staged.store->markRunning(staged.runs.back().id, 1);
    std::filesystem::create_directories(staged.runs.back().directory);
    write(0, 5);
    staged.tree.read();
    QApplication::processEvents();
    ASSERT_NE(pane.telemetryGrid(), nullptr);
    EXPECT_EQ(pane.statusTexts().value(0), "#2");
    EXPECT_EQ(pane.telemetryGrid()->verticalScrollBar()->value(), 0);
}

// A pointer held still over a chart of a run still writing keeps its readout as the charts are
// redrawn.
TEST(RunPane, GrowingTelemetryKeepsTheHoverUnderAStillPointer)
{
    Staged staged({Status::running});
    std::filesystem::create_directories(staged.runs.back().directory);
    const auto write = [&](int from, int to) {
        std::ofstream file(staged.runs.back().telemetryURL(), std::ios::app);
        for (int step = from; step < to; ++step)
            file << "{\"step\": " << step << ", \"loss\": " << 10 - step << "}\n";
    };
    write(0, 5);
    RunPane pane(staged.tree, TollinSettings{}, [] {});
    pane.setTab(RunTab::telemetry);
    pane.resize(900, 600);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    staged.tree.read();
    QApplication::processEvents();
    ASSERT_NE(pane.telemetryGrid(), nullptr);
    ASSERT_FALSE(pane.telemetryGrid()->panels().empty());
    TelemetryPanelView* panel = pane.telemetryGrid()->panels().front();
    const QPoint inside = panel->chartRect().center().toPoint();
    QTest::mouseMove(panel, inside);
    QApplication::processEvents();
    ASSERT_TRUE(pane.telemetryGrid()->hover().value().has_value());

    write(5, 10);
    staged.tree.read();
    QApplication::processEvents();
    ASSERT_NE(pane.telemetryGrid(), nullptr);
    EXPECT_TRUE(pane.telemetryGrid()->hover().value().has_value());

    // And the readout goes when the pointer leaves the chart.
    TelemetryPanelView* redrawn = pane.telemetryGrid()->panels().front();
    QTest::mouseMove(redrawn, redrawn->chartRect().topLeft().toPoint() - QPoint(8, 8));
    QApplication::processEvents();
    EXPECT_FALSE(pane.telemetryGrid()->hover().value().has_value());
}

// A real run streams its lines into the pane; Stop cancels it, and the pane and the tree show
// it cancelled.
class RunPaneLab : public test::LabFixture {};

TEST_F(RunPaneLab, RealRunStreamsIntoThePaneAndStopCancelsIt)
{
    Experiment node = baseline("i=0; while true; do i=$((i+1)); echo tick $i; sleep 0.1; done");
    ExperimentTree tree(lab);
    tree.read();
    tree.setSelection(node.id);
    RunPane pane(tree, TollinSettings{}, [] {});
    pane.resize(900, 600);
    lab.startRun(node.id, 0);
    tree.read();
    pane.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.logView()->lines().size() >= 3; }, 20000));
    EXPECT_EQ(pane.logView()->lines().front().text, "tick 1");
    EXPECT_TRUE(pane.logView()->lines().front().at.has_value());
    ASSERT_TRUE(pane.stopButton()->isVisible());

    QTest::mouseClick(pane.stopButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pane.statusTexts().size() > 1 && pane.statusTexts()[1] == "cancelled"; },
        20000));
    EXPECT_FALSE(pane.stopButton()->isVisible());
    EXPECT_FALSE(pane.usageRow()->isVisible());
    EXPECT_EQ(tree.selectedNode()->latestRun()->status, Status::cancelled);
}

// How a real run ended reads in the pane's status line as in the run's heading elsewhere: the
// exit code of a succeeded or failed run, a signal's too.
TEST_F(RunPaneLab, StatusLineTellsHowARealRunEnded)
{
    struct Case {
        const char* command;
        Status status;
        const char* words;
    };
    const std::vector<Case> table = {
        {"true", Status::succeeded, "succeeded, exit 0"},
        {"exit 3", Status::failed, "failed, exit 3"},
        {"kill -KILL $$", Status::failed, "failed, exit 137"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.command);
        Experiment node = baseline(c.command, c.command);
        ExperimentTree tree(lab);
        tree.setReader([](std::int32_t) { return std::nullopt; });
        const tollin::Run started = lab.startRun(node.id, 0);
        ASSERT_EQ(waitForEnd(started.id).status, c.status);
        tree.read();
        tree.setSelection(node.id);
        RunPane pane(tree, TollinSettings{}, [] {});
        const QStringList status = pane.statusTexts();
        ASSERT_GE(status.size(), 2);
        EXPECT_EQ(status[1].toStdString(), c.words);
        EXPECT_FALSE(drawn(pane.stopButton(), pane));
        EXPECT_FALSE(drawn(pane.usageRow(), pane));
    }
}

} // namespace
} // namespace tollin
