#include "NodeDetail.h"

#include "Elision.h"
#include "ExperimentsPanel.h"
#include "Grabs.h"
#include "HostileText.h"
#include "LabFixture.h"
#include "NodeChangesCard.h"
#include "NodeRowView.h"
#include "NodeRows.h"
#include "PreferenceStore.h"
#include "RunCard.h"
#include "TelemetryCard.h"
#include "TelemetryFixtures.h"
#include "TemporaryFolder.h"

#include <QEnterEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace tollin {
namespace {

Run run(std::int64_t number, Run::Status status, std::optional<std::string> result = {})
{
    Run r;
    r.id = "run-" + std::to_string(number);
    r.number = number;
    r.status = status;
    r.result = std::move(result);
    return r;
}

Citation citation(const std::string& id, const std::string& title)
{
    Citation c;
    c.paper.id = id;
    c.paper.title = title;
    c.reason = "why";
    return c;
}

NodeDetail::Values valuesOf(std::vector<tollin::Run> runs, std::string notes = {},
                            std::vector<Citation> citations = {})
{
    NodeDetail::Values values;
    values.node.experiment.title = "Cosine warmup";
    values.node.experiment.branch = "tollin/cosine-warmup";
    values.node.experiment.runCommand = "python train.py";
    values.node.experiment.notes = std::move(notes);
    values.node.runs = std::move(runs);
    values.node.citations = std::move(citations);
    values.worktree = "/work/p/.tollin/worktrees/cosine-warmup";
    return values;
}

TEST(NodeDetail, SectionsByTheNodesState)
{
    Changes changes;
    changes.against = "main";
    struct Case {
        const char* name;
        NodeDetail::Values values;
        QStringList sections;
        bool notRun;
    };
    NodeDetail::Values withTelemetry = valuesOf({run(1, Run::Status::running)});
    withTelemetry.telemetry = test::chartsOf({}, {});
    NodeDetail::Values withChanges = valuesOf({}, "Try it.", {citation("p1", "Attention")});
    withChanges.changes = changes;
    const std::vector<Case> cases = {
        {"no runs", valuesOf({}), {"RUN COMMAND", "CHANGES"}, true},
        {"runs",
         valuesOf({run(1, Run::Status::succeeded)}),
         {"RUN COMMAND", "RUNS", "LOG", "CHANGES"},
         false},
        {"telemetry", withTelemetry, {"RUN COMMAND", "RUNS", "LOG", "TELEMETRY", "CHANGES"}, false},
        {"papers and changes", withChanges, {"PAPERS", "RUN COMMAND", "CHANGES"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeDetail detail(c.values, {});
        EXPECT_EQ(detail.sectionTitles(), c.sections);
        EXPECT_EQ(detail.notRunYet() != nullptr, c.notRun);
        EXPECT_EQ(detail.runTail() != nullptr, !c.values.node.runs.empty());
        EXPECT_EQ(detail.telemetryCard() != nullptr, c.values.telemetry.has_value());
        EXPECT_EQ(detail.citationRows().size(), c.values.node.citations.size());
    }
}

TEST(NodeDetail, ChangesWinOverAFailureAndTheSkeletonWaitsForEither)
{
    Changes changes;
    changes.against = "main";
    struct Case {
        std::optional<Changes> changes;
        std::optional<std::string> failure;
        bool card;
        bool failureShown;
        bool skeleton;
    };
    for (const Case& c :
         {Case{{}, {}, false, false, true}, Case{{}, "could not read", false, true, false},
          Case{changes, "could not read", true, false, false}}) {
        NodeDetail::Values values = valuesOf({});
        values.changes = c.changes;
        values.changesFailure = c.failure;
        NodeDetail detail(values, {});
        EXPECT_EQ(detail.changesCard() != nullptr, c.card);
        EXPECT_EQ(detail.changesFailure() != nullptr, c.failureShown);
        EXPECT_EQ(detail.changesSkeleton() != nullptr, c.skeleton);
        if (c.failureShown) {
            EXPECT_EQ(detail.changesFailure()->text(), "could not read");
        }
    }
}

TEST(NodeDetail, RunsNewestFirstWithStopOnlyOnLiveOnesAndActionsPassThrough)
{
    std::vector<tollin::Run> stopped;
    std::vector<RunTab> expanded;
    std::vector<std::string> opened;
    NodeDetail::Values values =
        valuesOf({run(1, Run::Status::failed), run(2, Run::Status::succeeded, R"({"loss": 1})"),
                  run(3, Run::Status::queued), run(4, Run::Status::running)},
                 "", {citation("p1", "Attention")});
    values.telemetry = test::chartsOf({}, {});
    Changes changes;
    values.changes = changes;
    NodeDetail detail(values, {[&](RunTab tab) { expanded.push_back(tab); },
                               [&](const Paper& paper) { opened.push_back(paper.id); },
                               [&](const tollin::Run& r) { stopped.push_back(r); }});
    detail.resize(360, 900);
    detail.show();

    std::vector<QString> statuses;
    std::vector<bool> stops;
    for (RunLine* line : detail.runLines()) {
        statuses.push_back(line->status()->text());
        stops.push_back(line->stopButton() != nullptr);
    }
    EXPECT_EQ(statuses, (std::vector<QString>{"running", "queued", "succeeded", "failed"}));
    EXPECT_EQ(stops, (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(detail.runLines()[1]->stopButton()->toolTip(),
              "Stop run 3 and everything it started");
    detail.runLines()[1]->stopButton()->click();
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].number, 3);

    detail.runTail()->click();
    detail.telemetryCard()->click();
    detail.changesCard()->click();
    EXPECT_EQ(expanded, (std::vector<RunTab>{RunTab::log, RunTab::telemetry, RunTab::changes}));
    detail.citationRows()[0]->click();
    EXPECT_EQ(opened, (std::vector<std::string>{"p1"}));
}

// A result's keys are the run's own, and JSON lets one hold a line break or a tab. The summary
// is shown on one line, in the tree's row and in the run's line of the detail: the line showed
// only the key's first part and cut off the number after the break.
TEST(NodeDetail, AResultKeyWithALineBreakIsSummedUpOnOneLine)
{
    const struct {
        const char* result;
        const char* summary;
    } cases[] = {
        {R"({"val\nloss": 2.5})", "val loss 2.5"},
        {R"({"eval\r\n": {"top\t1": 0.75}})", "eval  .top 1 0.75"},
        {R"({"a\u2028b": 3})", "a b 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        NodeDetail::Values values = valuesOf({run(1, Run::Status::succeeded, c.result)});
        EXPECT_EQ(NodeRow::summary(values.node), c.summary);
        NodeDetail detail(values, {});
        ASSERT_EQ(detail.runLines().size(), 1u);
        ASSERT_NE(detail.runLines()[0]->summary(), nullptr);
        EXPECT_EQ(detail.runLines()[0]->summary()->text(), c.summary);
    }
}

// A cited paper's title is the paper service's text, which may run to megabytes, and a reason
// is the agent's. A row shows two lines of the title and three of the reason, so it is laid out
// as one whose texts are a few lines long: shaping all of either took seconds for every 300 KB
// at each layout, the window stalled, and this test ran into its time-out.
TEST(NodeDetail, ACitationOfMegabytesIsLaidOutAsItsFirstLines)
{
    using test::repeatedWords;
    Citation big = citation("p1", repeatedWords(4'000'000));
    big.reason = repeatedWords(4'000'000);
    Citation small = citation("p1", repeatedWords(1'000));
    small.reason = repeatedWords(1'000);
    const CitationRow bigRow(big, {}), smallRow(small, {});
    for (const int width : {120, 300, 700}) {
        const auto [title, reason] = bigRow.lines(width);
        EXPECT_EQ(title.size(), 2);
        EXPECT_EQ(reason.size(), 3);
        EXPECT_TRUE(reason.back().endsWith(QChar(0x2026))) << width;
        EXPECT_EQ(bigRow.lines(width), smallRow.lines(width)) << width;
        EXPECT_EQ(bigRow.heightForWidth(width), smallRow.heightForWidth(width)) << width;
    }
}

// A cited paper's title from the paper service and the agent's reason may hold line breaks and
// tabs. The row shows each as the words it stands for, a break a space between them: a tab or a
// line separator took a line of its own, so that a title that fits on one line was cut after its
// first word or two. (A line is drawn as one line, a line break in it shown as a space.)
TEST(NodeDetail, ABreakInACitationIsLaidOutAsASpace)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\n", " "}, {"\r\n", "  "}, {"\t", " "}, {"\u2028", " "}, {"\n\n\n\n", "    "},
    };
    for (const auto& [broken, spaced] : cases) {
        SCOPED_TRACE(testing::PrintToString(broken));
        auto row = [](const std::string& text) {
            Citation made = citation("p1", "Owl" + text + "Maps of" + text + "Forests");
            made.reason = "the" + text + "grid it" + text + "follows";
            return made;
        };
        const CitationRow brokenRow(row(broken), {}), spacedRow(row(spaced), {});
        auto shown = [](QStringList lines) {
            for (QString& line : lines)
                line = oneLine(line);
            return lines;
        };
        for (const int width : {120, 700}) {
            const auto [title, reason] = brokenRow.lines(width);
            EXPECT_EQ(std::make_pair(shown(title), shown(reason)), spacedRow.lines(width)) << width;
            EXPECT_EQ(brokenRow.heightForWidth(width), spacedRow.heightForWidth(width)) << width;
        }
    }
}

QLabel* labelWithText(QWidget& parent, const QString& text)
{
    for (QLabel* label : parent.findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

// A re-read of the same node (a run ends, another starts, the log moves, the changes arrive)
// updates the shown widgets: a selection in a text and the row under the pointer survive it.
// Another node builds the detail afresh.
TEST(NodeDetail, TheSameNodeReadAgainKeepsItsWidgetsAnotherNodeRebuilds)
{
    std::vector<tollin::Run> stopped;
    NodeDetail::Values values = valuesOf({run(1, Run::Status::running)}, "Warm up first.",
                                         {citation("p1", "Attention"), citation("p2", "Scaling")});
    values.node.experiment.id = "E1";
    NodeDetail detail(values, {{}, {}, [&](const tollin::Run& r) { stopped.push_back(r); }});
    detail.resize(360, 900);
    detail.show();
    QLabel* notes = labelWithText(detail, "Warm up first.");
    QLabel* branch = labelWithText(detail, "tollin/cosine-warmup");
    ASSERT_TRUE(notes && branch);
    notes->setSelection(0, 4);
    branch->setSelection(7, 6);
    CitationRow* hovered = detail.citationRows()[1];
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(hovered, &enter);
    ASSERT_TRUE(hovered->hovered());
    RunLine* first = detail.runLines()[0];
    RunTail* card = detail.runTail();
    QPointer<ChangesCardSkeleton> skeleton = detail.changesSkeleton();

    values.node.runs[0].status = Run::Status::succeeded;
    values.node.runs[0].result = R"({"loss": 0.5})";
    values.node.runs.push_back(run(2, Run::Status::running));
    values.node.citations.erase(values.node.citations.begin());
    values.log.push_back(RunLog::Line{1, std::nullopt, "epoch 1"});
    values.changes = Changes{};
    detail.setValues(values);

    EXPECT_EQ(detail.builds(), 1);
    EXPECT_EQ(labelWithText(detail, "Warm up first."), notes);
    EXPECT_EQ(notes->selectedText(), "Warm");
    EXPECT_EQ(branch->selectedText(), "cosine");
    ASSERT_EQ(detail.citationRows().size(), 1u);
    EXPECT_EQ(detail.citationRows()[0], hovered);
    EXPECT_TRUE(hovered->hovered());
    ASSERT_EQ(detail.runLines().size(), 2u);
    EXPECT_EQ(detail.runLines()[1], first); // the older run, now below the new one
    EXPECT_EQ(first->status()->text(), "succeeded");
    ASSERT_NE(first->summary(), nullptr);
    EXPECT_EQ(first->summary()->text(), "loss 0.5");
    EXPECT_EQ(first->stopButton(), nullptr);
    ASSERT_NE(detail.runLines()[0]->stopButton(), nullptr);
    detail.runLines()[0]->stopButton()->click();
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].number, 2);
    EXPECT_EQ(detail.runTail(), card);
    EXPECT_EQ(card->run().number, 2);
    EXPECT_EQ(card->shownLines().size(), 1u);
    EXPECT_TRUE(skeleton.isNull());
    EXPECT_NE(detail.changesCard(), nullptr);
    EXPECT_EQ(detail.sectionTitles(),
              (QStringList{"PAPERS", "RUN COMMAND", "RUNS", "LOG", "CHANGES"}));

    QPointer<QLabel> oldNotes = notes;
    values.node.experiment.id = "E2";
    detail.setValues(values);
    EXPECT_EQ(detail.builds(), 2);
    EXPECT_TRUE(oldNotes.isNull());
}

// Whatever the node showed before, updating it in place shows the sections a fresh detail
// of the new values shows, in the same order.
TEST(NodeDetail, UpdatingInPlaceShowsWhatAFreshDetailShows)
{
    Changes changes;
    changes.against = "main";
    std::vector<NodeDetail::Values> states = {
        valuesOf({}),
        valuesOf({run(1, Run::Status::succeeded)}, "Notes."),
        valuesOf({run(1, Run::Status::failed), run(2, Run::Status::queued)}, {},
                 {citation("p1", "Attention")}),
    };
    states.push_back(states[1]);
    states.back().telemetry = test::chartsOf({}, {});
    states.back().changes = changes;
    states.push_back(states[2]);
    states.back().changesFailure = "The branch is gone.";
    for (std::size_t from = 0; from < states.size(); ++from)
        for (std::size_t to = 0; to < states.size(); ++to) {
            SCOPED_TRACE(testing::Message() << from << " to " << to);
            NodeDetail detail(states[from], {});
            detail.setValues(states[to]);
            const NodeDetail fresh(states[to], {});
            EXPECT_EQ(detail.builds(), 1);
            EXPECT_EQ(detail.sectionTitles(), fresh.sectionTitles());
            EXPECT_EQ(detail.notRunYet() != nullptr, fresh.notRunYet() != nullptr);
            EXPECT_EQ(detail.runLines().size(), fresh.runLines().size());
            EXPECT_EQ(detail.citationRows().size(), fresh.citationRows().size());
            EXPECT_EQ(detail.telemetryCard() != nullptr, fresh.telemetryCard() != nullptr);
            EXPECT_EQ(detail.changesCard() != nullptr, fresh.changesCard() != nullptr);
            EXPECT_EQ(detail.changesFailure() != nullptr, fresh.changesFailure() != nullptr);
            EXPECT_EQ(detail.changesSkeleton() != nullptr, fresh.changesSkeleton() != nullptr);
            // The column holds the sections in order and nothing besides (and its stretch).
            auto* column = static_cast<QVBoxLayout*>(detail.layout());
            int shown = 0;
            for (int i = 0; i < column->count(); ++i)
                shown += column->itemAt(i)->widget() ? 1 : 0;
            EXPECT_EQ(shown, static_cast<QVBoxLayout*>(fresh.layout())->count() - 1);
            EXPECT_EQ(column->itemAt(column->count() - 1)->spacerItem() != nullptr, true);
        }
}

TEST(NodeDetail, FitsTheNarrowestSidePanel)
{
    // The side panel may be dragged down to 260 points, and the detail's scroll area shows no
    // horizontal bar: a detail that asked for more lost its right edge (the cards' margin, a
    // run's result cut to a shorter number) without a way to scroll to it.
    NodeDetail::Values values =
        valuesOf({run(1, Run::Status::succeeded, R"({"validation_cross_entropy": 2.125})"),
                  run(2, Run::Status::running)},
                 "Warm up first.", {citation("p1", "Attention")});
    for (int i = 0; i < 40; ++i)
        values.usage.push_back({double(i), 1.98, 6ull << 30, 0.12, 4});
    for (int i = 1; i <= 8; ++i)
        values.log.push_back({i, 800000000.0 + i, "step 1950 | loss 2.3200 | lr 3.0e-05"});
    Changes changes;
    changes.against = "tollin/lr-3e-5";
    Changes::File file;
    file.path = "nanochat/train.py";
    file.kind = Changes::Kind::modified;
    file.added = 5;
    file.removed = 2;
    changes.files.push_back(file);
    values.changes = changes;
    NodeDetail detail(values, {});
    ASSERT_NE(detail.runTail(), nullptr);
    ASSERT_NE(detail.changesCard(), nullptr);
    // Less the width of a vertical scroll bar, which a short window adds.
    EXPECT_LE(detail.minimumSizeHint().width(), 260 - 16);
    // The run's result gives way by eliding; the line keeps the whole text.
    ASSERT_EQ(detail.runLines().size(), 2u);
    const RunLine* finished = detail.runLines().back();
    ASSERT_NE(finished->summary(), nullptr);
    EXPECT_EQ(finished->summary()->text(), "validation_cross_entropy 2.125");
}

// An agent's texts often hold a word wider than the side panel: settings joined into a title, a
// branch from a long slug, a path in the run command or the notes, a gone branch named in the
// changes' failure. One such word must not widen the detail past the panel, which would cut off
// every section's right edge (a run's Stop, the cards) with no bar to scroll to it; each text
// keeps its whole value. (Paths alone often break at their slashes; these words do not.)
TEST(NodeDetail, ALongWordInAnAgentsTextDoesNotWidenTheDetail)
{
    const std::string path = "/home/researcher/nanochat_base_train_depth20_lr3e5_warmup500.venv";
    struct Case {
        const char* name;
        std::function<void(NodeDetail::Values&)> set;
        std::function<QLabel*(const NodeDetail&)> label;
        std::string text;
    };
    auto labelIn = [](const QString& text) {
        return [text](const NodeDetail& detail) {
            for (QLabel* label : detail.findChildren<QLabel*>())
                if (label->text() == text)
                    return label;
            return static_cast<QLabel*>(nullptr);
        };
    };
    const std::string title = "lr=3e-5,warmup=500,wd=0.1,dropout=0.2,depth=20";
    const std::string branch = "tollin/lr-3e-5-warmup-500-wd-0-1-dropout-0-2-2";
    const std::string command = path + " -m scripts.base_train --depth=20";
    const std::string notes = "Logs in " + path + "/../../runs/base_train_depth20_lr3e5";
    const std::string failure = "git diff failed: cannot read " + path;
    const Case cases[] = {
        {"title", [&](auto& v) { v.node.experiment.title = title; },
         labelIn(QString::fromStdString(title)), title},
        {"branch", [&](auto& v) { v.node.experiment.branch = branch; },
         labelIn(QString::fromStdString(branch)), branch},
        {"run command", [&](auto& v) { v.node.experiment.runCommand = command; },
         labelIn(QString::fromStdString(command)), command},
        {"notes", [&](auto& v) { v.node.experiment.notes = notes; },
         labelIn(QString::fromStdString(notes)), notes},
        {"changes failure", [&](auto& v) { v.changesFailure = failure; },
         [](const NodeDetail& detail) { return detail.changesFailure(); }, failure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeDetail::Values values = valuesOf({run(1, Run::Status::running)});
        c.set(values);
        NodeDetail detail(values, {});
        // Less the width of a vertical scroll bar, as above.
        EXPECT_LE(detail.minimumSizeHint().width(), 260 - 16);
        QLabel* label = c.label(detail);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), c.text);
    }
}

TEST(NodeDetail, FollowsTheAppearanceWhileShown)
{
    NodeDetail::Values values =
        valuesOf({run(1, Run::Status::failed), run(2, Run::Status::running)},
                 "Warm up over the first 2% of steps.",
                 {citation("p1", "Scaling Laws for Neural Language Models")});
    for (int i = 1; i <= 5; ++i)
        values.log.push_back({i, 800000000.0 + i, "step " + std::to_string(i * 50) + " loss 2.4"});
    expectFollowsTheAppearance([&] {
        auto detail = std::make_unique<NodeDetail>(values, NodeDetail::Actions{});
        detail->resize(360, 800);
        // The running run's clock would tick between the two pictures on a slow machine.
        detail->setClock([] { return 3725.0; });
        return detail;
    });
}

TEST(NodeDetail, PicturesInBothAppearances)
{
    NodeDetail::Values reading =
        valuesOf({run(1, Run::Status::failed), run(2, Run::Status::running)},
                 "Warm up over the first 2% of steps.",
                 {citation("p1", "Scaling Laws for Neural Language Models")});
    for (int i = 0; i < 40; ++i)
        reading.usage.push_back({double(i), 0.4 + (i % 9) / 6.0, (1ull << 30) + i * (1ull << 24),
                                 i % 5 ? std::optional<double>(0.3 + (i % 4) / 10.0) : std::nullopt,
                                 2});
    for (int i = 1; i <= 5; ++i)
        reading.log.push_back({i, 800000000.0 + i, "step " + std::to_string(i * 50) + " loss 2.4"});
    NodeDetail::Values changed = reading;
    Changes changes;
    changes.against = "tollin/baseline";
    for (int i = 0; i < 8; ++i) {
        Changes::File file;
        file.path = i == 0 ? "src/models/a/very/deep/folder/network.py"
                           : "src/f" + std::to_string(i) + ".py";
        file.kind = i == 1 ? Changes::Kind::renamed : Changes::Kind::modified;
        file.added = i == 2 ? std::nullopt : std::optional<std::int64_t>(i * 3);
        file.removed = i == 2 ? std::nullopt : std::optional<std::int64_t>(i % 3);
        changes.files.push_back(file);
    }
    changed.changes = changes;
    for (const auto& [name, values] :
         {std::pair{"node-detail-reading", reading}, std::pair{"node-detail-changes", changed}}) {
        grabInBothAppearances(name, [&](QWidget& sheet, Appearance) {
            auto* detail = new NodeDetail(values, {}, &sheet);
            detail->resize(360, 1000);
            sheet.resize(360, 1000);
        });
    }
}

class NodeDetailLab : public test::LabFixture {
protected:
    // The experiments panel over a tree of the lab, shown at a side panel's size.
    struct ShownPanel {
        explicit ShownPanel(const Lab& lab) : tree(lab)
        {
            panel.resize(360, 800);
            panel.show();
        }
        ExperimentTree tree;
        const test::TemporaryFolder preferencesFolder;
        PreferenceStore preferences{std::make_unique<QSettings>(
            QString::fromStdString((preferencesFolder / "p.ini").string()), QSettings::IniFormat)};
        ExperimentsPanel panel{tree, {}, {}, preferences};
    };
};

// Stop on a real run: the lab cancels it, and the list's dot and the detail show it ended.
TEST_F(NodeDetailLab, StopCancelsARealRunAndTheRowShowsIt)
{
    const Experiment node = baseline("sleep 30", "Sleeper");
    ShownPanel shown(lab);
    ExperimentTree& tree = shown.tree;
    ExperimentsPanel& panel = shown.panel;

    const tollin::Run started = lab.startRun(node.id, 0);
    // Wait for the supervisor to have it running.
    for (int i = 0; i < 200 && store->run(started.id)->status != Run::Status::running; ++i)
        QTest::qWait(50);
    ASSERT_EQ(store->run(started.id)->status, Run::Status::running);
    panel.select(node.id);
    // The rows shown were read before the run began: it comes with the reload the click started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tree.reloading(); }, 10000));
    ASSERT_NE(panel.detail(), nullptr);
    ASSERT_EQ(panel.detail()->runLines().size(), 1u);
    QPushButton* stop = panel.detail()->runLines()[0]->stopButton();
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(RunDot::lookOf(panel.list()->nodes()[0].latestRun()), RunDot::Look::live);

    stop->click();
    const tollin::Run ended = waitForEnd(started.id);
    EXPECT_EQ(ended.status, Run::Status::cancelled);
    // The stop reloads the tree once the lab has cancelled the run.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const tollin::Run* latest = panel.list()->nodes()[0].latestRun();
            return latest && latest->status == Run::Status::cancelled;
        },
        10000));
    ASSERT_NE(panel.detail(), nullptr);
    EXPECT_EQ(panel.detail()->runLines()[0]->status()->text(), "cancelled");
    EXPECT_EQ(panel.detail()->runLines()[0]->stopButton(), nullptr);
    EXPECT_EQ(RunDot::lookOf(panel.list()->nodes()[0].latestRun()), RunDot::Look::ended);
}

// A command that ignores SIGTERM keeps its stop waiting up to the lab's grace. Meanwhile the window
// goes on painting and the card of another run shows that run ending, also when the stop would
// take the last free thread of the shared pool (here all others are reserved, as stops of runs on
// every core of the computer would hold them): the tree reads its rows through that pool, and
// the painter fills large areas with its help.
TEST_F(NodeDetailLab, CardFollowsARunWhileAnotherRunsStopWaits)
{
    lab.stopGrace = std::chrono::seconds(600);
    const Experiment stubborn = baseline("trap '' TERM; sleep 600", "Stubborn");
    const Experiment quick =
        lab.createExperiment("Quick", "", std::nullopt, "sleep 3", std::nullopt);
    const tollin::Run held = lab.startRun(stubborn.id, 0);
    const tollin::Run watched = lab.startRun(quick.id, 0);
    QThreadPool* shared = QThreadPool::globalInstance();
    int reserved = 0;
    // Whatever the test finds, the stubborn command is ended and the pool gets its threads back.
    const auto cleanup = qScopeGuard([&] {
        if (const auto run = store->run(held.id); run && !isFinished(run->status) && run->pid)
            ::kill(-*run->pid, SIGKILL);
        waitForEnd(held.id);
        for (; reserved > 0; --reserved)
            shared->releaseThread();
    });
    for (const tollin::Run& run : {held, watched})
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return store->run(run.id)->status == Run::Status::running; }, 10000));
    ShownPanel shown(lab);
    ExperimentTree& tree = shown.tree;
    ExperimentsPanel& panel = shown.panel;
    panel.select(quick.id);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return panel.detail() && panel.detail()->runTail() &&
                   panel.detail()->runTail()->run().status == Run::Status::running;
        },
        10000));

    // Nothing is under way on the main thread's behalf; one thread is left free.
    shared->waitForDone();
    for (; reserved < shared->maxThreadCount() - 1; ++reserved)
        shared->reserveThread();
    tree.stop(*store->run(held.id));
    // The stop's signal has reached the stubborn command, which goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->run(held.id)->cancelRequested; }, 10000));
    EXPECT_EQ(waitForEnd(watched.id).status, Run::Status::succeeded);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return panel.detail()->runTail()->run().status == Run::Status::succeeded; }, 10000));
    EXPECT_FALSE(panel.detail()->runTail()->ticking());
    EXPECT_EQ(store->run(held.id)->status, Run::Status::running);

    // The stubborn command ends at last; its stop returns.
    ::kill(-*store->run(held.id)->pid, SIGKILL);
    EXPECT_EQ(waitForEnd(held.id).status, Run::Status::cancelled);
}

} // namespace
} // namespace tollin
