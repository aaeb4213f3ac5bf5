// The tool server over a tree kept for months: 5,000 and 50,000 nodes, one run each and a
// citation on every tenth node. The experiment_tree answer, which the agent calls often and
// every other tool call of the server waits for, and the polls of a wait_for_runs.

#include "Database.h"
#include "Ids.h"
#include "LabTools.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <cstdlib>

namespace {

namespace fs = std::filesystem;
using namespace tollin;

struct LargeTree {
    explicit LargeTree(int count)
    {
        folder = fs::temp_directory_path() / ("tollin-bench-labtools-" + newId());
        fs::create_directories(folder);
        store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
        Project project = store->createProject("bench", {(folder / "repo").string()});
        tools.emplace(LabTools{.lab = Lab{store, project, folder / "runs", "/nonexistent"},
                               .conversation = {},
                               .settings = {}});

        // Parents drawn from the earlier nodes, as agents branch from what worked. Written in one
        // transaction beside the store: one transaction a row would take many minutes.
        std::mt19937 random(7);
        std::vector<std::string> ids;
        Database database(folder / "tollin.sqlite", DatabaseConfiguration{});
        database.write([&](Connection& db) {
            for (int i = 0; i < count; ++i) {
                ids.push_back(newId());
                SqlValue parent = nullptr;
                if (i > 0 && random() % 20 != 0)
                    parent = ids[random() % static_cast<unsigned>(i)];
                const std::string name = "node-" + std::to_string(i);
                db.execute("INSERT INTO experiment (id, project_id, parent_id, slug, branch, title, "
                           "notes, run_command, archived, conversation_id, created_at) "
                           "VALUES (?, ?, ?, ?, ?, ?, '', 'python train.py', 0, NULL, ?)",
                           {ids.back(), project.id, parent, name, name, name,
                            static_cast<double>(i)});
            }
            for (int i = 0; i < count; ++i) {
                const std::string& node = ids[(static_cast<size_t>(i) * 7919) % ids.size()];
                const std::string id = newId();
                db.execute("INSERT INTO run (id, experiment_id, project_id, number, status, "
                           "commit_sha, command, directory, exit_code, result, created_at, "
                           "ended_at) VALUES (?, ?, ?, ?, 'succeeded', 'abc', 'python train.py', "
                           "?, 0, '{\"loss\": 0.5}', ?, ?)",
                           {id, node, project.id, std::int64_t{i + 1},
                            (folder / "runs" / id).string(), static_cast<double>(i),
                            static_cast<double>(i) + 1});
                if (i % 10 == 0) {
                    Paper paper{"W" + std::to_string(i), "A paper", {}, {}, {}, 1, {}, "", {}, {}};
                    db.execute("INSERT INTO citation (experiment_id, paper_id, paper, reason, "
                               "created_at) VALUES (?, ?, ?, 'the method', ?)",
                               {node, paper.id, paperJSON(paper), static_cast<double>(i)});
                }
            }
        });
    }
    ~LargeTree() { fs::remove_all(folder); }

    fs::path folder;
    std::shared_ptr<ProjectStore> store;
    std::optional<LabTools> tools;
};

LargeTree& tree(int count)
{
    static std::map<int, std::unique_ptr<LargeTree>> trees;
    auto& made = trees[count];
    if (!made)
        made = std::make_unique<LargeTree>(count);
    return *made;
}

void treeText(benchmark::State& state)
{
    LargeTree& large = tree(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state)
        bytes = large.tools->treeText().size();
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(treeText)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A wait_for_runs of one second for a run just queued among as many finished ones, its polls
// 50 ms apart: the processor time the polls take while it waits.
void waitForRuns(benchmark::State& state)
{
    LargeTree& large = tree(static_cast<int>(state.range(0)));
    LabTools& tools = *large.tools;
    tools.poll = std::chrono::milliseconds(50);
    const Experiment node = tools.lab.experiments().front();
    const std::string id = newId();
    large.store->createRun(id, node, "abc", large.folder / "runs" / id);
    for (auto _ : state) {
        std::promise<ToolAnswer> answered;
        tools.waitForRuns(std::chrono::seconds(1),
                          [&](ToolAnswer answer) { answered.set_value(std::move(answer)); });
        const ToolAnswer answer = answered.get_future().get();
        if (answer.text.find("1 still in flight") == std::string::npos)
            state.SkipWithError(answer.text.c_str());
    }
    large.store->finishRun(id, Run::Status::cancelled, std::nullopt, std::nullopt);
}
BENCHMARK(waitForRuns)
    ->Arg(50'000)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A start refused because the node already has a result, in a project of as many runs: what a
// start reads of the runs before git's work on the node, under the tool server's lock.
void refusedStart(benchmark::State& state)
{
    LargeTree& large = tree(static_cast<int>(state.range(0)));
    const fs::path repository = large.folder / "repo";
    if (!fs::exists(repository / ".git")) {
        fs::create_directories(repository);
        if (std::system(("git init -q '" + repository.string() + "'").c_str()) != 0)
            state.SkipWithError("git init failed");
    }
    Lab lab{large.store, large.tools->lab.project, large.folder / "runs", "/nonexistent"};
    const std::string node = large.store->run(large.store->runs(lab.project.id).back().id)
                                 ->experimentID;
    for (auto _ : state) {
        try {
            lab.startRun(node, 0);
            state.SkipWithError("the start was not refused");
        } catch (const LabError& error) {
            if (error.code() != "frozen")
                state.SkipWithError(error.what());
        }
    }
}
BENCHMARK(refusedStart)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
