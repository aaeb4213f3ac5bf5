// The experiment tree's idle read, as a watched tree does it about once a second: 500 nodes,
// 5,000 runs, the selected node's settled changes and a 2,000-line log tail, nothing changed since
// the last read, so nothing may be signalled. And the layout of 10,000 nodes on its own.

#include "ExperimentTree.h"
#include "Ids.h"
#include "RunLog.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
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

void idleRead(benchmark::State& state)
{
    application();
    const fs::path folder = fs::temp_directory_path() / ("tollin-bench-tree-" + newId());
    fs::create_directories(folder);
    {
        auto store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
        Project project = store->createProject("bench", {(folder / "repo").string()});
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

        ExperimentTree tree(Lab{store, project, folder / "runs", "/nonexistent"});
        tree.setChangesReader([](const Lab&, const Experiment&) { return Changes{}; });
        tree.setLogLines(2000);
        tree.setSelection(last->experimentID);
        tree.read();
        while (tree.changesReading())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        tree.read();

        int signalled = 0;
        QObject::connect(&tree, &ExperimentTree::nodesChanged, [&] { ++signalled; });
        QObject::connect(&tree, &ExperimentTree::logChanged, [&] { ++signalled; });
        QObject::connect(&tree, &ExperimentTree::usageChanged, [&] { ++signalled; });
        QObject::connect(&tree, &ExperimentTree::telemetryChanged, [&] { ++signalled; });
        QObject::connect(&tree, &ExperimentTree::comparableChanged, [&] { ++signalled; });
        QObject::connect(&tree, &ExperimentTree::changesChanged, [&] { ++signalled; });

        for (auto _ : state)
            tree.read();
        state.counters["signals"] = signalled;
        state.counters["rows"] = static_cast<double>(tree.nodes().size());
        state.counters["log lines"] = static_cast<double>(tree.log().size());
    }
    fs::remove_all(folder);
}
BENCHMARK(idleRead)->Unit(benchmark::kMillisecond);

void layOut(benchmark::State& state)
{
    const std::vector<Experiment> experiments =
        forest(static_cast<int>(state.range(0)), "project", state.range(1) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(ExperimentTree::layOut(experiments, {}, {}, true));
}
BENCHMARK(layOut)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
