// Listing the files of a repository of 50,000 files (tracked and untracked, 500 folders) for "@"
// completion, and of the same tree as a plain folder that is walked. Then repositories whose git
// list is far longer than the 50,000 paths kept: 200,000 untracked files that nothing ignores (a
// dataset folder), and 1,000,000 tracked files (put in the index only, as git lists them without
// looking at the files).

#include "Process.h"
#include "ProjectFiles.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tollin;

constexpr int kFolders = 500;
constexpr int kFilesEach = 100;

// An empty folder of this run's own.
fs::path freshFolder(const std::string& name)
{
    fs::path root =
        fs::temp_directory_path() / ("tollin-bench-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
}

fs::path makeTree(const std::string& name)
{
    fs::path root = freshFolder(name);
    for (int f = 0; f < kFolders; ++f) {
        fs::path folder = root / ("pkg" + std::to_string(f % 50)) / ("module" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < kFilesEach; ++i)
            std::ofstream(folder / ("file" + std::to_string(i) + ".py")) << "x\n";
    }
    return root;
}

void git(const fs::path& folder, std::vector<std::string> arguments, int input = -1)
{
    ProcessStart start;
    start.executable = "/usr/bin/git";
    start.arguments = std::move(arguments);
    start.environment = processEnvironment();
    start.directory = folder;
    if (input >= 0)
        start.input = ChildStream::fromDescriptor(input);
    runProcess(std::move(start));
}

// The most memory this process has held so far (git's is its own): of the listing when a case
// runs alone (--benchmark_filter).
double peakMegabytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

fs::path emptyRepository(const std::string& name)
{
    fs::path root = freshFolder(name);
    git(root, {"init", "-q"});
    return root;
}

void listHugeUntrackedTree(benchmark::State& state)
{
    const fs::path root = emptyRepository("untracked");
    for (int f = 0; f < 2000; ++f) {
        const fs::path folder = root / "dataset" / ("shard" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < 100; ++i)
            std::ofstream(folder / ("sample" + std::to_string(i) + ".bin"));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ProjectFiles::listNow({root}));
    state.counters["candidates"] = static_cast<double>(ProjectFiles::listNow({root}).size());
    state.counters["peakMB"] = peakMegabytes();
    fs::remove_all(root);
}

void listHugeIndex(benchmark::State& state)
{
    const fs::path root = emptyRepository("tracked");
    const fs::path entries = root.string() + ".entries";
    {
        std::ofstream list(entries);
        // The hash of the empty blob.
        for (int i = 0; i < 1'000'000; ++i)
            list << "100644 e69de29bb2d1d6434b8b29ae775bd8c2e48c5391\tsrc/module" << i / 1000
                 << "/file" << i % 1000 << ".cc\n";
    }
    const int input = ::open(entries.c_str(), O_RDONLY | O_CLOEXEC);
    git(root, {"update-index", "--index-info"}, input);
    ::close(input);
    fs::remove(entries);
    for (auto _ : state)
        benchmark::DoNotOptimize(ProjectFiles::listNow({root}));
    state.counters["candidates"] = static_cast<double>(ProjectFiles::listNow({root}).size());
    state.counters["peakMB"] = peakMegabytes();
    fs::remove_all(root);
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
BENCHMARK(listHugeUntrackedTree)->Unit(benchmark::kMillisecond);
BENCHMARK(listHugeIndex)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
