// The store's search and transcript saving on a store of realistic size: 2,000 conversations of
// 200 items each (about 400,000 messages in the full-text table).

#include "LargeStore.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

constexpr int kConversations = LargeStore::kConversations;

struct Fixture : LargeStore {
    std::string small, large;

    explicit Fixture(int conversations) : LargeStore("store", conversations)
    {
        small = transcript(random, 200);
        large = transcript(random, 10'000);
    }
};

Fixture& fixture(int conversations) { return sharedFixture<Fixture>(conversations); }

// Two words of the kind a person looks for: common enough to be in many conversations.
void searchTwoWords(benchmark::State& state)
{
    Fixture& f = fixture(kConversations);
    const auto first = static_cast<int>(state.range(0)), second = static_cast<int>(state.range(1));
    size_t found = 0;
    for (auto _ : state)
        found =
            f.store->searchSaid({ZipfWords::syllableWord(first), ZipfWords::syllableWord(second)})
                .size();
    state.counters["conversations found"] = static_cast<double>(found);
}

// Saving a transcript of 200 or 10,000 items into an empty store and into the full one: the
// full-text trigger deletes the conversation's rows by an unindexed column, so a save also
// grows with the size of the store.
void saveTranscript(benchmark::State& state)
{
    Fixture& f = fixture(static_cast<int>(state.range(1)));
    const std::string& items = state.range(0) == 200 ? f.small : f.large;
    for (auto _ : state)
        f.store->saveTranscript(f.conversationID, items);
}

} // namespace

// Run with --benchmark_repetitions=N for medians (Google Benchmark reports them itself).
// Arguments: the ranks of the two words (0 is the most common).
BENCHMARK(searchTwoWords)
    ->Args({50, 200})
    ->Args({500, 2000})
    ->ArgNames({"first", "second"})
    ->Unit(benchmark::kMillisecond);
// Arguments: items in the saved transcript, conversations already in the store.
BENCHMARK(saveTranscript)
    ->ArgsProduct({{200, 10'000}, {0, kConversations}})
    ->ArgNames({"items", "conversations"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
