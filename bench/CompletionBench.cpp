// Ranking a project's file candidates for one keystroke of an "@" completion: 50,000 paths shaped
// like a real repository's (nested folders, mixed case, extensions), for a short and a longer
// query, and for the empty query that shows the top level.

#include "Completion.h"
#include "MentionCandidates.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace tollin;

void rank(benchmark::State& state, const char* query)
{
    const std::vector<MentionCandidate> paths = mentionCandidates(50'000);
    for (auto _ : state)
        benchmark::DoNotOptimize(Completion::rank(paths, query, 50));
}

BENCHMARK_CAPTURE(rank, short_query, "tr")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rank, longer_query, "srcmodtrain")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rank, empty_query, "")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
