// The sidebar's project list over a large store: how long building its rows takes, and what one
// conversation's change of state costs and redraws.

#include "Motion.h"
#include "QtBenchmarkMain.h"
#include "Sidebar.h"
#include "Workspace.h"

#include <QCoreApplication>

#include <filesystem>

namespace tollin {
namespace {

namespace fs = std::filesystem;

// A store of projects × conversations, its workspace and the list over it, shown at the
// sidebar's size.
struct LargeList {
    fs::path folder = fs::temp_directory_path() / "tollin-project-list-bench";
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<ProjectList> list;

    LargeList(int projects, int conversations)
    {
        fs::remove_all(folder);
        fs::create_directories(folder);
        auto store = std::make_shared<ProjectStore>(folder / "db.sqlite");
        for (int p = 0; p < projects; ++p) {
            const Project project =
                store->createProject("project " + std::to_string(p), {"/src/" + std::to_string(p)});
            for (int c = 0; c < conversations; ++c)
                store->createConversation(project.id, "conversation " + std::to_string(c), "Codex");
        }
        workspace = std::make_unique<Workspace>(
            store, Harness::all(), Harness::claudeCode(),
            [](OutcomeHandler<std::map<std::string, std::string>> done) {
                done(Outcome<std::map<std::string, std::string>>::success({}));
            },
            false, std::nullopt, folder / "Runs", folder / "New", nullptr);
        list = std::make_unique<ProjectList>(*workspace);
        list->resize(240, 800);
        list->show();
        QCoreApplication::processEvents();
    }
    ~LargeList()
    {
        list.reset();
        workspace.reset();
        fs::remove_all(folder);
    }
};

void projectListBuild(benchmark::State& state)
{
    LargeList large(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        large.list->build();
        // What the event loop does before the next frame: draw the rows in sight.
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = static_cast<double>(large.list->items().size());
}
BENCHMARK(projectListBuild)->Args({500, 20})->Args({100, 5})->Unit(benchmark::kMillisecond);

// One conversation in sight turns failed and back, and the frame after it is drawn: the counters
// say how many rows each change redrew and how many builds it caused (none).
void conversationStateChange(benchmark::State& state)
{
    Motion::shared().setFrozen(true);
    LargeList large(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::string id = large.list->conversationRows()[3].id;
    const std::int64_t painted = large.list->paintedRows();
    const int builds = large.list->builds();
    std::int64_t changes = 0;
    for (auto _ : state) {
        large.list->setConversationState(id, changes % 2 ? StatusDot::State::none
                                                         : StatusDot::State::failed);
        QCoreApplication::processEvents();
        ++changes;
    }
    state.counters["rowsRedrawnPerChange"] =
        static_cast<double>(large.list->paintedRows() - painted) / static_cast<double>(changes);
    state.counters["builds"] = large.list->builds() - builds;
    Motion::shared().setFrozen(false);
}
BENCHMARK(conversationStateChange)->Args({500, 20})->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tollin

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
