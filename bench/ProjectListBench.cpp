// The sidebar's project list over a large store: how long building its rows takes.

#include "QtBenchmarkMain.h"

#include <QCoreApplication>
#include "Sidebar.h"
#include "Workspace.h"

#include <filesystem>

namespace tollin {
namespace {

namespace fs = std::filesystem;

void projectListBuild(benchmark::State& state)
{
    const fs::path folder = fs::temp_directory_path() / "tollin-project-list-bench";
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto store = std::make_shared<ProjectStore>(folder / "db.sqlite");
    const int projects = static_cast<int>(state.range(0));
    const int conversations = static_cast<int>(state.range(1));
    for (int p = 0; p < projects; ++p) {
        const Project project =
            store->createProject("project " + std::to_string(p), {"/src/" + std::to_string(p)});
        for (int c = 0; c < conversations; ++c)
            store->createConversation(project.id, "conversation " + std::to_string(c), "Codex");
    }
    Workspace workspace(
        store, Harness::all(), Harness::claudeCode(),
        [](OutcomeHandler<std::map<std::string, std::string>> done) {
            done(Outcome<std::map<std::string, std::string>>::success({}));
        },
        false, std::nullopt, folder / "Runs", folder / "New", nullptr);
    ProjectList list(workspace);
    list.resize(240, 800);
    list.show();
    for (auto _ : state) {
        list.build();
        // What the event loop does before the next frame: polish and lay out the new rows.
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = static_cast<double>(list.conversationRows().size());
    fs::remove_all(folder);
}
BENCHMARK(projectListBuild)->Args({500, 20})->Args({100, 5})->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tollin

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
