// Ranking a project's file candidates for one keystroke of an "@" completion: 50,000 paths shaped
// like a real repository's (nested folders, mixed case, extensions), for a short and a longer
// query, and for the empty query that shows the top level.

#include "Completion.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace tollin;

std::vector<MentionCandidate> candidates(std::size_t count)
{
    const char* folders[] = {"src",  "tests",   "data",      "Models",      "scripts",
                             "docs", "configs", "notebooks", "experiments", "utils"};
    const char* words[] = {"train",  "eval",    "loader",    "Transformer", "attention", "config",
                           "README", "metrics", "optimizer", "schedule",    "dataset",   "plot"};
    const char* extensions[] = {".py", ".md", ".yaml", ".json", ".csv", ".ipynb", ".txt"};
    std::mt19937 random(7);
    std::vector<MentionCandidate> result;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string path;
        const int depth = static_cast<int>(random() % 4);
        for (int d = 0; d < depth; ++d)
            path += std::string(folders[random() % 10]) + "_" + std::to_string(random() % 50) + "/";
        path +=
            std::string(words[random() % 12]) + "_" + std::to_string(i) + extensions[random() % 7];
        result.push_back({std::move(path), false});
    }
    return result;
}

void rank(benchmark::State& state, const char* query)
{
    const std::vector<MentionCandidate> paths = candidates(50'000);
    for (auto _ : state)
        benchmark::DoNotOptimize(Completion::rank(paths, query, 50));
}

BENCHMARK_CAPTURE(rank, short_query, "tr")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rank, longer_query, "srcmodtrain")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rank, empty_query, "")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
