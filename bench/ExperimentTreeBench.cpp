// The experiment tree's idle read, as a watched tree does it about once a second: 500 nodes,
// 5,000 runs, the selected node's settled changes and a 2,000-line log tail, nothing changed since
// the last read, so nothing may be signalled. The same read after a transcript was saved. The
// reload of a large tree after one node changed, as the window waits for it; a selection in it
// while the store keeps changing. The read of a live run's telemetry past the point limit. And
// the layout of 10,000 nodes on its own, in both layouts.

#include "ExperimentTree.h"
#include "Ids.h"
#include "RunLog.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace tollin;

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "ExperimentTreeBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Parents drawn from the earlier nodes; with `chains`, a third of them chained to the one just
// before, so the tree has long lines (and many lines open beside each row) as well as wide fans.
std::vector<Experiment> forest(int count, const std::string& projectID, bool chains = true)
{
    std::mt19937 random(7);
    std::vector<Experiment> experiments;
    for (int i = 0; i < count; ++i) {
        Experiment e;
        e.id = newId();
        e.projectID = projectID;
        e.slug = e.branch = e.title = "node-" + std::to_string(i);
        e.createdAt = i;
        if (i > 0 && random() % 20 != 0)
            e.parentID = experiments[chains && random() % 3 == 0 ? i - 1 : random() % i].id;
        experiments.push_back(std::move(e));
    }
    return experiments;
}

// 500 nodes and 5,000 finished runs; the last run has a stamped log of 3,000 lines.
struct WatchedTree {
    WatchedTree()
    {
        application();
        fs::create_directories(folder);
        store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
        project = store->createProject("bench", {(folder / "repo").string()});
        const std::vector<Experiment> experiments = forest(500, project.id);
        for (const Experiment& e : experiments)
            store->insertExperiment(e);
        std::optional<Run> last;
        for (int i = 0; i < 5000; ++i) {
            const std::string id = newId();
            last = store->createRun(id, experiments[i % experiments.size()], "abc",
                                    folder / "runs" / id);
            store->markRunning(id, 4242);
            store->finishRun(id, Run::Status::succeeded, 0, "{\"loss\": 0.5}");
        }
        fs::create_directories(last->directory);
        {
            std::ofstream log(last->logURL());
            for (int i = 0; i < 3000; ++i)
                log << "step " << i << " loss 0.5 with a line about as long as a real one\n";
        }
        RunLog::stampEvenly(last->logURL(), 0, 0.1);

        tree =
            std::make_unique<ExperimentTree>(Lab{store, project, folder / "runs", "/nonexistent"});
        tree->setChangesReader([](const Lab&, const Experiment&) { return Changes{}; });
        tree->setLogLines(2000);
        tree->setSelection(last->experimentID);
        tree->read();
        while (tree->changesReading())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        tree->read();

        QObject::connect(tree.get(), &ExperimentTree::nodesChanged, [this] { ++signalled; });
        QObject::connect(tree.get(), &ExperimentTree::logChanged, [this] { ++signalled; });
        QObject::connect(tree.get(), &ExperimentTree::usageChanged, [this] { ++signalled; });
        QObject::connect(tree.get(), &ExperimentTree::telemetryChanged, [this] { ++signalled; });
        QObject::connect(tree.get(), &ExperimentTree::comparableChanged, [this] { ++signalled; });
        QObject::connect(tree.get(), &ExperimentTree::changesChanged, [this] { ++signalled; });
    }
    ~WatchedTree()
    {
        tree.reset();
        store.reset();
        fs::remove_all(folder);
    }

    const fs::path folder = fs::temp_directory_path() / ("tollin-bench-tree-" + newId());
    std::shared_ptr<ProjectStore> store;
    Project project;
    std::unique_ptr<ExperimentTree> tree;
    int signalled = 0;
};

void idleRead(benchmark::State& state)
{
    WatchedTree watched;
    for (auto _ : state)
        watched.tree->read();
    state.counters["signals"] = watched.signalled;
    state.counters["rows"] = static_cast<double>(watched.tree->nodes().size());
    state.counters["log lines"] = static_cast<double>(watched.tree->log().size());
}
BENCHMARK(idleRead)->Unit(benchmark::kMillisecond);

// The read that follows a save of a conversation's transcript, which the window makes at every
// turn's end: the tree itself is as it was.
void readAfterATranscriptSave(benchmark::State& state)
{
    WatchedTree watched;
    const std::string conversation =
        watched.store->createConversation(watched.project.id, "c", "Codex").id;
    int saves = 0;
    for (auto _ : state) {
        state.PauseTiming();
        watched.store->saveTranscript(conversation,
                                      R"([{"id":"item-0","kind":{"user":{"_0":"turn )" +
                                          std::to_string(++saves) + R"("}}}])");
        state.ResumeTiming();
        watched.tree->read();
    }
    state.counters["signals"] = watched.signalled;
}
BENCHMARK(readAfterATranscriptSave)->Unit(benchmark::kMillisecond)->Iterations(20);

// A large project: `count` nodes, a run for every other node and a citation for every tenth, in
// a store under the shared-memory folder when there is one (filling it makes a write per row).
struct LargeTree {
    explicit LargeTree(int count)
    {
        application();
        fs::create_directories(folder);
        store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
        project = store->createProject("bench", {(folder / "repo").string()});
        experiments = forest(count, project.id);
        for (const Experiment& e : experiments)
            store->insertExperiment(e);
        Paper paper;
        paper.id = "W1";
        paper.title = "A paper";
        for (int i = 0; i < count; ++i) {
            const Experiment& e = experiments[static_cast<std::size_t>(i)];
            if (i % 2 == 0) {
                const std::string id = newId();
                store->createRun(id, e, "abc", folder / "runs" / id);
                store->markRunning(id, 4242);
                store->finishRun(id, Run::Status::succeeded, 0, "{\"loss\": 0.5}");
            }
            if (i % 10 == 0)
                store->cite(paper, e.id, "the reason");
        }
        tree =
            std::make_unique<ExperimentTree>(Lab{store, project, folder / "runs", "/nonexistent"});
        tree->setChangesReader([](const Lab&, const Experiment&) { return Changes{}; });
        tree->setSelection(experiments[experiments.size() / 2].id);
        settle();
    }
    ~LargeTree()
    {
        tree.reset();
        store.reset();
        fs::remove_all(folder);
    }

    // Reads the tree and waits until whatever the read started has landed.
    void settle()
    {
        tree->read();
        while (tree->changesReading())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    const fs::path folder =
        (fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
        ("tollin-bench-large-tree-" + newId());
    std::shared_ptr<ProjectStore> store;
    Project project;
    std::vector<Experiment> experiments;
    std::unique_ptr<ExperimentTree> tree;
};

// One fixture of each size for the whole run: filling it takes a while.
LargeTree& largeTree(int count)
{
    static std::map<int, std::unique_ptr<LargeTree>> trees;
    auto& tree = trees[count];
    if (!tree)
        tree = std::make_unique<LargeTree>(count);
    return *tree;
}

// Starts the work with `start`, then turns the event loop until `done`. Answers the longest the
// main thread was held in one go, by the call or by one turn of the loop, in milliseconds: what
// the window stalls for.
double longestHold(const std::function<void()>& start, const std::function<bool()>& done)
{
    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point begun) {
        return std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
    };
    Clock::time_point begun = Clock::now();
    start();
    double longest = since(begun);
    while (!done()) {
        begun = Clock::now();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        longest = std::max(longest, since(begun));
    }
    return longest;
}

// One node's notes change (as an agent writes them), then the tree is read again, at once
// (argument 0) or by a reload as the watch loop makes it (1): from the read's start until the
// rows, and whatever follows them, have landed. `held` is the longest stall of the main thread.
void reloadAfterANodeChange(benchmark::State& state)
{
    LargeTree& large = largeTree(static_cast<int>(state.range(0)));
    ExperimentTree& tree = *large.tree;
    const bool pooled = state.range(1) != 0;
    const std::string changing = large.experiments[large.experiments.size() / 3].id;
    int changes = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&tree, &ExperimentTree::nodesChanged, [&] { ++changes; });
    double held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        large.store->setExperimentNotes(changing, "notes " + std::to_string(changes));
        const int before = changes;
        state.ResumeTiming();
        held = std::max(held, longestHold([&] { pooled ? tree.reload() : tree.read(); },
                                          [&] {
                                              return changes > before && !tree.reloading() &&
                                                     !tree.changesReading();
                                          }));
    }
    QObject::disconnect(counting);
    state.counters["rows"] = static_cast<double>(tree.nodes().size());
    state.counters["held ms"] = held;
}
BENCHMARK(reloadAfterANodeChange)
    ->Args({50000, 0})
    ->Args({50000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// A click on a node while runs keep the store changing: another node is selected after a change
// to the store, then the tree is read at once (argument 0, as the panel once did) or refreshed
// (1), until the selection's detail and the rows have landed. `held` is the longest stall of the
// main thread.
void selectionWhileTheStoreChanges(benchmark::State& state)
{
    LargeTree& large = largeTree(static_cast<int>(state.range(0)));
    ExperimentTree& tree = *large.tree;
    const bool refreshes = state.range(1) != 0;
    const std::string changing = large.experiments[large.experiments.size() / 3].id;
    int selections = 0;
    double held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        large.store->setExperimentNotes(changing, "notes " + std::to_string(selections));
        const std::string& picked = large
                                        .experiments[(large.experiments.size() / 2 + ++selections) %
                                                     large.experiments.size()]
                                        .id;
        state.ResumeTiming();
        held = std::max(held, longestHold(
                                  [&] {
                                      tree.setSelection(picked);
                                      refreshes ? tree.refresh() : tree.read();
                                  },
                                  [&] { return !tree.reloading() && !tree.changesReading(); }));
    }
    state.counters["rows"] = static_cast<double>(tree.nodes().size());
    state.counters["held ms"] = held;
}
BENCHMARK(selectionWhileTheStoreChanges)
    ->Args({50000, 0})
    ->Args({50000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// What the window asks of the store while a reload reads the rows on a pooled thread: the watch
// loop's change stamp, a conversation's open questions and the save of its transcript at a turn's
// end, one after the other on the main thread until the rows have landed. `held` is the longest
// one of them took, in milliseconds; `calls` how many fitted in a reload.
void storeCallsDuringAReload(benchmark::State& state)
{
    LargeTree& large = largeTree(static_cast<int>(state.range(0)));
    ExperimentTree& tree = *large.tree;
    const std::string changing = large.experiments[large.experiments.size() / 3].id;
    const std::string conversation =
        large.store->createConversation(large.project.id, "c", "Codex").id;
    int changes = 0;
    double held = 0;
    double calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        large.store->setExperimentNotes(changing, "notes " + std::to_string(++changes));
        state.ResumeTiming();
        tree.reload();
        int call = 0;
        while (tree.reloading() || tree.changesReading()) {
            const auto begun = std::chrono::steady_clock::now();
            switch (call++ % 3) {
            case 0:
                benchmark::DoNotOptimize(large.store->changeStamp());
                break;
            case 1:
                benchmark::DoNotOptimize(large.store->openQuestions(conversation));
                break;
            default:
                large.store->saveTranscript(conversation,
                                            R"([{"id":"item-0","kind":{"user":{"_0":"turn )" +
                                                std::to_string(call) + R"("}}}])");
            }
            held = std::max(held, std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - begun)
                                      .count());
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        calls += call;
    }
    state.counters["held ms"] = held;
    state.counters["calls"] = calls / static_cast<double>(state.iterations());
}
BENCHMARK(storeCallsDuringAReload)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(10);

// Which runs are active, as every read of a watched tree asks before it reads anything else: a
// tree of `count` nodes holds half as many finished runs and none active.
void activeRuns(benchmark::State& state)
{
    LargeTree& large = largeTree(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(large.store->activeRuns());
}
BENCHMARK(activeRuns)->Arg(50000)->Unit(benchmark::kMicrosecond);

// A click on a node whose finished run wrote telemetry up to the reader's limit of 200,000
// points, then on another node, until the charts have landed: `held` is the longest stall of the
// main thread, in milliseconds.
void selectARunWithFullTelemetry(benchmark::State& state)
{
    WatchedTree watched;
    const Run& last = watched.tree->nodes().back().runs.back();
    {
        std::ofstream telemetry(last.telemetryURL());
        for (int step = 0; step < 200'000; ++step)
            telemetry << "{\"step\": " << step << ", \"loss\": " << 1.0 / (step + 1) << "}\n";
    }
    const std::string node = last.experimentID;
    const std::string other = watched.tree->nodes().front().id();
    double held = 0;
    for (auto _ : state) {
        watched.tree->setSelection(other);
        watched.tree->read();
        held = std::max(held, longestHold(
                                  [&] {
                                      watched.tree->setSelection(node);
                                      watched.tree->refresh();
                                  },
                                  [&] {
                                      return watched.tree->telemetry().has_value() &&
                                             !watched.tree->reloading() &&
                                             !watched.tree->changesReading();
                                  }));
    }
    state.counters["held ms"] = held;
}
BENCHMARK(selectARunWithFullTelemetry)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same tree's read when nothing changed, as a watched tree makes it every second.
void idleReadOfALargeTree(benchmark::State& state)
{
    LargeTree& large = largeTree(static_cast<int>(state.range(0)));
    for (auto _ : state)
        large.settle();
}
BENCHMARK(idleReadOfALargeTree)->Arg(50000)->Unit(benchmark::kMillisecond);

// A week-long run past the 200,000 points the reader keeps, 16 keys a line: each read of the
// watched tree finds the 20 lines a second that a 20 Hz writer adds, every one of them refused.
void readPastThePointLimit(benchmark::State& state)
{
    application();
    const fs::path folder = fs::temp_directory_path() / ("tollin-bench-limit-" + newId());
    fs::create_directories(folder);
    auto store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
    const Project project = store->createProject("bench", {(folder / "repo").string()});
    const Experiment node = forest(1, project.id).front();
    store->insertExperiment(node);
    const std::string id = newId();
    const Run run = store->createRun(id, node, "abc", folder / "runs" / id);
    store->markRunning(id, 4242);
    fs::create_directories(run.directory);
    auto line = [](int step) {
        std::string text = "{\"step\": " + std::to_string(step);
        for (int key = 1; key < 16; ++key)
            text +=
                ", \"metric_" + std::to_string(key) + "\": " + std::to_string(step * 1e-3 + key);
        return text + "}\n";
    };
    int step = 0;
    {
        std::ofstream telemetry(run.telemetryURL());
        for (; step < Telemetry::maximumPoints; ++step)
            telemetry << line(step);
    }
    auto tree =
        std::make_unique<ExperimentTree>(Lab{store, project, folder / "runs", "/nonexistent"});
    tree->setChangesReader([](const Lab&, const Experiment&) { return Changes{}; });
    tree->setSelection(node.id);
    // The file is taken in on pooled threads, a share at a time.
    const auto takenIn = [&] {
        const std::optional<TelemetryCharts>& charts = tree->telemetry();
        return charts && !charts->series.empty() &&
               charts->series.front().total == Telemetry::maximumPoints;
    };
    while (!takenIn()) {
        tree->read();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::ofstream telemetry(run.telemetryURL(), std::ios::app);
            for (int i = 0; i < 20; ++i)
                telemetry << line(step++);
        }
        state.ResumeTiming();
        tree->read();
    }
    state.counters["points past the limit"] =
        static_cast<double>(tree->telemetry()->dropped.at(Telemetry::Drop::pointsCap));
    tree.reset();
    store.reset();
    fs::remove_all(folder);
}
BENCHMARK(readPastThePointLimit)->Unit(benchmark::kMillisecond)->Iterations(50);

// The rows of `nodes` experiments, with or without chains, in the graph layout (graph 1) or the
// indented one (graph 0), as every read of a watched tree lays them out, and their destruction.
// The layout takes over the experiments that the store's read made: each round makes its own
// before the clock runs.
void layOut(benchmark::State& state)
{
    const std::vector<Experiment> experiments =
        forest(static_cast<int>(state.range(0)), "project", state.range(1) != 0);
    const bool drawsGraph = state.range(2) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Experiment> read = experiments;
        state.ResumeTiming();
        benchmark::DoNotOptimize(ExperimentTree::layOut(std::move(read), {}, {}, drawsGraph));
    }
}
BENCHMARK(layOut)
    ->ArgNames({"nodes", "chains", "graph"})
    ->ArgsProduct({{10000}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
