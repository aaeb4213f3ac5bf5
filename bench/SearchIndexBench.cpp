// The search palette's index on a store of realistic size (SearchStore.h). Building the index,
// one keystroke's search, and the full-text query that a search makes, alone, so the two parts of
// a keystroke can be told apart.

#include "ReferenceSearch.h"
#include "SearchIndex.h"
#include "SearchStore.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tollin;
using tollin::bench::fixture;
using Fixture = tollin::bench::Fixture;

// What building costs beyond the store: the same reads alone.
void readStore(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        for (const Project& project : f.store->projects()) {
            benchmark::DoNotOptimize(f.store->conversations(project.id));
            benchmark::DoNotOptimize(f.store->experimentRecords(project.id));
        }
    }
}

void buildIndex(benchmark::State& state)
{
    Fixture& f = fixture();
    std::size_t entries = 0;
    for (auto _ : state)
        entries = SearchIndex(f.store).entries().size();
    state.counters["entries"] = static_cast<double>(entries);
}

// One keystroke: the whole search, the full-text query for the words that titles lack included.
void keystroke(benchmark::State& state, const char* query)
{
    Fixture& f = fixture();
    const SearchIndex index(f.store);
    std::size_t results = 0;
    for (auto _ : state)
        results = index.search(query).size();
    state.counters["results"] = static_cast<double>(results);
}

// The same keystroke as the search was first built: one full-text query per list of words that
// titles lack, each reading every matching message.
void keystrokeAsFirstBuilt(benchmark::State& state, const char* query)
{
    Fixture& f = fixture();
    const SearchIndex index(f.store);
    std::size_t results = 0;
    for (auto _ : state)
        results = test::referenceSearch(index, f.store.get(), query).size();
    state.counters["results"] = static_cast<double>(results);
}

// The full-text query alone, for the words of a keystroke's search that most titles lack.
void fullText(benchmark::State& state, std::vector<std::string> words)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.store->searchSaid(words));
}

} // namespace

BENCHMARK(readStore)->Unit(benchmark::kMillisecond);
BENCHMARK(buildIndex)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keystroke, one_word, "drop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keystroke, two_words, "cosine warmup")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keystroke, rare_word, "lofipox")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keystroke, said_only, "ablation resnet loss")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keystrokeAsFirstBuilt, one_word, "drop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keystrokeAsFirstBuilt, two_words, "cosine warmup")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keystrokeAsFirstBuilt, rare_word, "lofipox")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keystrokeAsFirstBuilt, said_only, "ablation resnet loss")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fullText, one_word, std::vector<std::string>{"drop"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fullText, two_words, std::vector<std::string>{"cosine", "warmup"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fullText, rare_word, std::vector<std::string>{"lofipox"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
