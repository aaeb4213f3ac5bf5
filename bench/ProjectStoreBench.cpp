// The store's search and transcript saving on a store of realistic size: 2,000 conversations of
// 200 items each (about 400,000 messages in the full-text table).

#include <filesystem>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "Files.h"
#include "ProjectStore.h"

namespace {

namespace fs = std::filesystem;
using tollin::ProjectStore;

constexpr int kConversations = 2000;
constexpr int kItemsEach = 200;

const char* const kVocabulary[] = {
    "learning", "rate",    "batch",     "size",     "optimizer", "adam",     "momentum",
    "warmup",   "cosine",  "schedule",  "dropout",  "layer",     "norm",     "attention",
    "head",     "loss",    "diverged",  "plateau",  "accuracy",  "validation", "dataset",
    "shuffle",  "seed",    "gradient",  "clipping", "checkpoint", "resume",   "epoch",
    "tokenizer", "vocab",  "embedding", "residual", "weight",    "decay",    "baseline",
    "ablation", "sweep",   "cifar",     "imagenet", "transformer", "convolution", "kernel",
    "stride",   "padding", "memory",    "profile",  "throughput", "latency", "precision"};

// A transcript of `count` alternating user and agent messages of 8 to 30 words.
std::string transcript(std::mt19937& random, int count)
{
    std::uniform_int_distribution<size_t> word(0, std::size(kVocabulary) - 1);
    std::uniform_int_distribution<int> length(8, 30);
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text.append(kVocabulary[word(random)]).push_back(' ');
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

    Fixture()
    {
        folder = fs::temp_directory_path() / "tollin-bench-store";
        tollin::removeFileIfPresent(folder);
        store = std::make_unique<ProjectStore>(folder / "tollin.sqlite");
        projectID = store->createProject("bench", {"/bench"}).id;
        std::mt19937 random(42);
        for (int c = 0; c < kConversations; ++c) {
            auto conversation = store->createConversation(projectID, "c", "Codex");
            store->saveTranscript(conversation.id, transcript(random, kItemsEach));
        }
        conversationID = store->createConversation(projectID, "target", "Codex").id;
        small = transcript(random, 200);
        large = transcript(random, 10'000);
    }
    ~Fixture() { tollin::removeFileIfPresent(folder); }
};

Fixture& fixture()
{
    static Fixture shared;
    return shared;
}

void searchTwoWords(benchmark::State& state)
{
    Fixture& f = fixture();
    size_t found = 0;
    for (auto _ : state)
        found = f.store->searchSaid({"gradient", "clip"}).size();
    state.counters["conversations found"] = static_cast<double>(found);
}

void saveTranscript(benchmark::State& state, bool large)
{
    Fixture& f = fixture();
    for (auto _ : state)
        f.store->saveTranscript(f.conversationID, large ? f.large : f.small);
}

} // namespace

// Run with --benchmark_repetitions=N for medians (Google Benchmark reports them itself).
BENCHMARK(searchTwoWords)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(saveTranscript, items200, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(saveTranscript, items10000, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
