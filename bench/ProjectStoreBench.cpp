// The store's search and transcript saving on a store of realistic size: 2,000 conversations of
// 200 items each (about 400,000 messages in the full-text table).

#include "Files.h"
#include "ProjectStore.h"
#include "ZipfWords.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <random>

namespace {

namespace fs = std::filesystem;
using tollin::ProjectStore;

constexpr int kConversations = 2000;
constexpr int kItemsEach = 200;

// A transcript of `count` alternating user and agent messages of 8 to 60 words.
std::string transcript(std::mt19937& random, int count)
{
    static ZipfWords words;
    std::uniform_int_distribution<int> length(8, 60);
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text.append(words.next(random)).push_back(' ');
        const char* kind = i % 2 == 0 ? "user" : "agent";
        items.push_back({{"id", "item-" + std::to_string(i)}, {"kind", {{kind, {{"_0", text}}}}}});
    }
    return items.dump();
}

struct Fixture {
    fs::path folder;
    std::unique_ptr<ProjectStore> store;
    std::string projectID;
    std::string conversationID;
    std::string small, large;

    explicit Fixture(int conversations)
    {
        folder =
            fs::temp_directory_path() / ("tollin-bench-store-" + std::to_string(conversations));
        tollin::removeFileIfPresent(folder);
        store = std::make_unique<ProjectStore>(folder / "tollin.sqlite");
        projectID = store->createProject("bench", {"/bench"}).id;
        std::mt19937 random(42);
        for (int c = 0; c < conversations; ++c) {
            auto conversation = store->createConversation(projectID, "c", "Codex");
            store->saveTranscript(conversation.id, transcript(random, kItemsEach));
        }
        conversationID = store->createConversation(projectID, "target", "Codex").id;
        small = transcript(random, 200);
        large = transcript(random, 10'000);
    }
    ~Fixture() { tollin::removeFileIfPresent(folder); }
};

Fixture& fixture(int conversations)
{
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& fixture = fixtures[conversations];
    if (!fixture)
        fixture = std::make_unique<Fixture>(conversations);
    return *fixture;
}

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
