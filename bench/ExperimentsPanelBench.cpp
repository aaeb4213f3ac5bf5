// The experiments and files panels at a 400 × 900 side panel: a frame of a 10,000-node list
// scrolled to its middle (and one of rows never shown before), a click on a row to the painted
// detail with 1,000 runs in the store,
// what an identical re-read repaints, the list's refresh over 50,000 rows, how long the main
// thread stalls while a folder of 100,000 entries is listed, and a re-read of such a folder,
// scrolled to its middle, where a folder comes or goes above the view; and a frame of a run
// card whose log lines are very long.

#include "ExperimentsPanel.h"
#include "FilesPanel.h"
#include "Ids.h"
#include "NodeDetail.h"
#include "NodeRowView.h"
#include "PreferenceStore.h"
#include "ProjectStore.h"
#include "QtBenchmarkMain.h"
#include "RunCard.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

namespace tollin {
namespace {

namespace fs = std::filesystem;

// A random forest of `count` experiments: each hangs under one of the last few made, so the
// graph has many lanes open at once.
std::vector<Experiment> forest(int count)
{
    std::mt19937 random(7);
    std::vector<Experiment> experiments;
    for (int i = 0; i < count; ++i) {
        Experiment e;
        e.id = "E" + std::to_string(i);
        e.title = "Experiment number " + std::to_string(i) + " with a longer title";
        e.createdAt = i;
        if (i > 0 && random() % 20 != 0)
            e.parentID = experiments[static_cast<std::size_t>(
                                         std::max(0, i - 1 - static_cast<int>(random() % 6)))]
                             .id;
        experiments.push_back(std::move(e));
    }
    return experiments;
}

// Into an opaque image, as a window's backing store is: text over an opaque target takes a
// faster blend than over a transparent one.
void paint(QWidget& widget, QImage& image)
{
    QPainter painter(&image);
    widget.render(&painter);
}

// Ten thousand nodes in a list of the measured size, shown, the middle one selected.
void showTenThousandNodes(NodeRowView& view)
{
    static const auto rows = ExperimentTree::layOut(forest(10000), {}, {}, true);
    view.resize(400, 900);
    view.setRows(rows, rows[5000].id(), true);
    view.show();
}

void ScrolledFrameOfTenThousandNodes(benchmark::State& state)
{
    NodeRowView view;
    showTenThousandNodes(view);
    view.verticalScrollBar()->setValue(view.contentHeight() / 2);
    QImage image(view.viewport()->size(), QImage::Format_RGB32);
    for (auto _ : state)
        paint(*view.viewport(), image);
}
BENCHMARK(ScrolledFrameOfTenThousandNodes)->Unit(benchmark::kMillisecond);

// A frame of rows never shown before (a jump by a page at a time): every row's texts are laid
// out and drawn, where the frame above takes them as drawn before.
void FrameOfRowsNotShownBefore(benchmark::State& state)
{
    NodeRowView view;
    showTenThousandNodes(view);
    QImage image(view.viewport()->size(), QImage::Format_RGB32);
    int top = 0;
    for (auto _ : state) {
        top += view.viewport()->height();
        if (top >= view.contentHeight())
            top = 0;
        view.verticalScrollBar()->setValue(top);
        paint(*view.viewport(), image);
    }
}
BENCHMARK(FrameOfRowsNotShownBefore)->Unit(benchmark::kMillisecond)->Iterations(300);

// What a frame costs without rows: the floor under the measure above.
void EmptyFrame(benchmark::State& state)
{
    NodeRowView view;
    view.resize(400, 900);
    view.show();
    QImage image(view.viewport()->size(), QImage::Format_RGB32);
    for (auto _ : state)
        paint(*view.viewport(), image);
}
BENCHMARK(EmptyFrame)->Unit(benchmark::kMillisecond);

// Finished runs of every other node, as a lab's tree holds them.
std::vector<Run> runsOfEveryOther(const std::vector<Experiment>& experiments)
{
    std::vector<Run> runs;
    for (std::size_t i = 0; i < experiments.size(); i += 2) {
        Run run;
        run.id = "R" + std::to_string(i);
        run.experimentID = experiments[i].id;
        run.number = static_cast<std::int64_t>(runs.size()) + 1;
        run.status = Run::Status::succeeded;
        run.commit = "0123456789abcdef0123456789abcdef01234567";
        run.command = "python train.py";
        run.directory = "/home/someone/.local/share/tollin/runs/" + run.id;
        run.result = R"({"loss": 0.5})";
        runs.push_back(std::move(run));
    }
    return runs;
}

// The list of 50,000 rows refreshed as the panel refreshes it at every signal of the tree: for a
// change of something else (argument 0: a log line, the usage) and for new rows with one node's
// notes changed (1); the rows handed over shared as the tree holds them, or as a list (the last
// argument 0), which the list compares and copies.
void ListRefreshOfFiftyThousandRows(benchmark::State& state)
{
    using Rows = std::vector<ExperimentTree::Node>;
    static const std::vector<Experiment> experiments = forest(50000);
    static const auto rows = std::make_shared<const Rows>(
        ExperimentTree::layOut(experiments, runsOfEveryOther(experiments), {}, true));
    const bool rowsChanged = state.range(0) != 0;
    const bool shared = state.range(1) != 0;
    Rows changed = *rows;
    changed[changed.size() / 3].experiment.notes = "changed";
    const auto changedRows = std::make_shared<const Rows>(changed);
    NodeRowView view;
    view.resize(400, 900);
    const std::string selection = (*rows)[25000].id();
    view.setRows(rows, selection, true);
    view.show();
    QCoreApplication::processEvents();
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        const auto& next = rowsChanged && flip ? changedRows : rows;
        if (shared)
            view.setRows(next, selection, true);
        else
            view.setRows(*next, selection, true);
    }
}
BENCHMARK(ListRefreshOfFiftyThousandRows)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

struct Store {
    fs::path folder = fs::temp_directory_path() / ("tollin-bench-" + newId());
    std::shared_ptr<ProjectStore> store;
    Project project;
    std::vector<Experiment> experiments;

    Store()
    {
        fs::create_directories(folder);
        store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
        project = store->createProject("bench", {(folder / "p").string()});
        for (int i = 0; i < 40; ++i) {
            Experiment e{newId(),
                         project.id,
                         i ? std::optional<std::string>(experiments[i / 2].id) : std::nullopt,
                         "node-" + std::to_string(i),
                         "tollin/node-" + std::to_string(i),
                         "Node " + std::to_string(i),
                         "Notes of the node.",
                         "python train.py",
                         false,
                         std::nullopt,
                         double(i)};
            store->insertExperiment(e);
            experiments.push_back(e);
        }
        for (int r = 0; r < 1000; ++r) {
            const Experiment& e = experiments[static_cast<std::size_t>(r % 40)];
            const Run run =
                store->createRun(newId(), e, "abc", folder / "runs" / std::to_string(r));
            store->finishRun(run.id, Run::Status::succeeded, 0,
                             R"({"val_loss": )" + std::to_string(2 + r * 0.001) + "}");
        }
    }
    ~Store() { fs::remove_all(folder); }
};

// The store's tree in a panel of the measured size, shown.
struct Shown {
    explicit Shown(Store& data)
        : tree{Lab{data.store, data.project, data.folder / "runs", "/nonexistent"}},
          preferences{std::make_unique<QSettings>(
              QString::fromStdString((data.folder / "p.ini").string()), QSettings::IniFormat)},
          panel(tree, {}, {}, preferences)
    {
        panel.resize(400, 900);
        panel.show();
    }

    ExperimentTree tree;
    PreferenceStore preferences;
    ExperimentsPanel panel;
};

// The panel is a shown window: the event loop lays it out and paints it into the window's
// backing store, which is the frame the person sees. A second paint into a picture would count
// the frame twice.
void ClickToPaintedDetailWithAThousandRuns(benchmark::State& state)
{
    Store data;
    Shown shown(data);
    ExperimentsPanel& panel = shown.panel;
    shown.tree.read();
    std::size_t next = 0;
    for (auto _ : state) {
        panel.select(data.experiments[next++ % data.experiments.size()].id);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(ClickToPaintedDetailWithAThousandRuns)->Unit(benchmark::kMillisecond);

void IdenticalRereadRepaintsNothing(benchmark::State& state)
{
    Store data;
    Shown shown(data);
    ExperimentsPanel& panel = shown.panel;
    ExperimentTree& tree = shown.tree;
    // The rows are there, as in a panel already shown, before the click.
    tree.read();
    panel.select(data.experiments[3].id);
    // The rows and the node's changes are read away from the main thread; let them land first.
    while (tree.reloading() || tree.changesReading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    if (!panel.detail()) {
        state.SkipWithError("the selected node's detail is not shown");
        return;
    }
    const int paints = panel.list()->paintCount();
    const int builds = panel.detail()->builds();
    for (auto _ : state) {
        tree.read();
        QCoreApplication::processEvents();
    }
    state.counters["list_repaints"] = panel.list()->paintCount() - paints;
    state.counters["detail_builds"] = panel.detail()->builds() - builds;
}
BENCHMARK(IdenticalRereadRepaintsNothing)->Unit(benchmark::kMillisecond);

void MainThreadGapWhileListingAHundredThousandEntries(benchmark::State& state)
{
    const fs::path folder = fs::temp_directory_path() / ("tollin-bench-files-" + newId());
    fs::create_directories(folder);
    for (int i = 0; i < 100000; ++i)
        std::ofstream(folder / ("file-" + std::to_string(i) + ".txt"));
    double largest = 0;
    for (auto _ : state) {
        FileBrowser browser({folder});
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        double gap = 0;
        QTimer timer;
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            gap = std::max(gap, double(clock.elapsed() - last));
            last = clock.elapsed();
        });
        timer.start();
        QEventLoop loop;
        QObject::connect(&browser, &FileBrowser::listingDone, &loop, &QEventLoop::quit);
        loop.exec();

        // Turning the listing into rows and painting them happens on the main thread too.
        (void)browser.rows();
        QCoreApplication::processEvents();
        gap = std::max(gap, double(clock.elapsed() - last));
        largest = std::max(largest, gap);
        state.SetIterationTime(clock.elapsed() / 1000.0);
    }
    state.counters["largest_gap_ms"] = largest;
    fs::remove_all(folder);
}
BENCHMARK(MainThreadGapWhileListingAHundredThousandEntries)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void RelistScrolledAHundredThousandEntriesWithAChangeAbove(benchmark::State& state)
{
    // In memory, so the time is the panel's own: the listing's trip and the rows kept in place.
    std::vector<FolderEntry> files;
    for (int i = 0; i < 100000; ++i)
        files.push_back({fs::path("/project") / ("file-" + std::to_string(i) + ".txt"), false});
    auto withCheckpoint = std::make_shared<std::atomic<bool>>(false);
    FilesPanel panel({"/project"}, [&files, withCheckpoint](const fs::path&) {
        std::vector<FolderEntry> entries;
        if (*withCheckpoint)
            entries.push_back({"/project/checkpoint", true});
        entries.insert(entries.end(), files.begin(), files.end());
        return entries;
    });
    panel.resize(400, 900);
    panel.show();
    while (panel.rows().empty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    panel.verticalScrollBar()->setValue(panel.verticalScrollBar()->maximum() / 2);
    const std::string top = panel.rows()[*panel.rowAt(QPoint(20, 1))].entry->name();
    int kept = 0;
    for (auto _ : state) {
        *withCheckpoint = !*withCheckpoint;
        QElapsedTimer clock;
        clock.start();
        QEventLoop loop;
        QObject::connect(panel.browser(), &FileBrowser::listingDone, &loop, &QEventLoop::quit);
        panel.browser()->relist();
        loop.exec();
        QCoreApplication::processEvents();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        kept += panel.rows()[*panel.rowAt(QPoint(20, 1))].entry->name() == top;
    }
    state.counters["top_row_kept"] = kept;
}
BENCHMARK(RelistScrolledAHundredThousandEntriesWithAChangeAbove)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

// A frame of the run card of a running run whose last eight log lines are each as long as the
// log tail may hold one (a record or an array printed on one line); the clock repaints it
// every second. Argument: the characters of each line.
void RunCardFrameWithLongLogLines(benchmark::State& state)
{
    Run run;
    run.number = 3;
    run.status = Run::Status::running;
    std::vector<RunLog::Line> log;
    for (int i = 0; i < 8; ++i)
        log.push_back({i + 1, 800000000.0 + i,
                       std::string(static_cast<std::size_t>(state.range(0)), 'x') + " end"});
    RunTail card(run, log, {}, {});
    card.resize(400, card.sizeHint().height());
    card.show();
    QImage image(card.size(), QImage::Format_RGB32);
    for (auto _ : state)
        paint(card, image);
}
BENCHMARK(RunCardFrameWithLongLogLines)->Arg(80)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tollin

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
