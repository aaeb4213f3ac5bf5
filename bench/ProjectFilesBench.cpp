// Listing the files of a repository of 50,000 files (tracked and untracked, 500 folders) for "@"
// completion, and of the same tree as a plain folder that is walked.

#include "Process.h"
#include "ProjectFiles.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tollin;

constexpr int kFolders = 500;
constexpr int kFilesEach = 100;

fs::path makeTree(const std::string& name)
{
    fs::path root =
        fs::temp_directory_path() / ("tollin-bench-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (int f = 0; f < kFolders; ++f) {
        fs::path folder = root / ("pkg" + std::to_string(f % 50)) / ("module" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < kFilesEach; ++i)
            std::ofstream(folder / ("file" + std::to_string(i) + ".py")) << "x\n";
    }
    return root;
}

void git(const fs::path& folder, std::vector<std::string> arguments)
{
    ProcessStart start;
    start.executable = "/usr/bin/git";
    start.arguments = std::move(arguments);
    start.environment = processEnvironment();
    start.directory = folder;
    runProcess(std::move(start));
}

void listRepository(benchmark::State& state)
{
    const fs::path root = makeTree("repository");
    git(root, {"init", "-q"});
    // Half tracked, half untracked, as in a repository being worked in.
    for (int p = 0; p < 25; ++p)
        git(root, {"add", "pkg" + std::to_string(p)});
    for (auto _ : state)
        benchmark::DoNotOptimize(ProjectFiles::listNow({root}));
    state.counters["candidates"] = static_cast<double>(ProjectFiles::listNow({root}).size());
    fs::remove_all(root);
}

void walkFolder(benchmark::State& state)
{
    const fs::path root = makeTree("folder");
    for (auto _ : state)
        benchmark::DoNotOptimize(ProjectFiles::listNow({root}));
    state.counters["candidates"] = static_cast<double>(ProjectFiles::listNow({root}).size());
    fs::remove_all(root);
}

BENCHMARK(listRepository)->Unit(benchmark::kMillisecond);
BENCHMARK(walkFolder)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
