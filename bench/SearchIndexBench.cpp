// The search palette's index on a store of realistic size: 10,000 conversations (2,000 of them
// with 200 stored messages each, about 400,000 in the full-text table, of words drawn as in real
// text), 2,000 experiments and
// 20,000 runs over ten projects. Building the index, one keystroke's search, and the full-text
// query that a search makes, alone, so the two parts of a keystroke can be told apart.

#include "Files.h"
#include "Ids.h"
#include "ProjectStore.h"
#include "SearchIndex.h"
#include "ZipfWords.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace tollin;

constexpr int kProjects = 10;
constexpr int kConversationsEach = 1000;
constexpr int kSpokenEach = 200; // conversations of a project with a stored transcript
constexpr int kItemsEach = 200;
constexpr int kExperimentsEach = 200;
constexpr int kRunsEach = 2000;

std::string phrase(std::mt19937& random, int words)
{
    static ZipfWords vocabulary({"baseline", "sweep", "learning", "rate", "warmup", "cosine",
                                 "dropout", "ablation", "resnet", "loss"});
    std::string text;
    for (int i = 0; i < words; ++i)
        text += (i ? " " : "") + vocabulary.next(random);
    return text;
}

std::string transcript(std::mt19937& random)
{
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < kItemsEach; ++i) {
        const char* kind = i % 2 == 0 ? "user" : "agent";
        items.push_back({{"id", "item-" + std::to_string(i)},
                         {"kind", {{kind, {{"_0", phrase(random, 30)}}}}}});
    }
    return items.dump();
}

struct Fixture {
    fs::path folder = fs::temp_directory_path() / "tollin-bench-search-index";
    std::shared_ptr<ProjectStore> store;

    Fixture()
    {
        removeFileIfPresent(folder);
        store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
        std::mt19937 random(7);
        for (int p = 0; p < kProjects; ++p) {
            const Project project =
                store->createProject(phrase(random, 2), {(folder / std::to_string(p)).string()});
            for (int c = 0; c < kConversationsEach; ++c) {
                const Conversation conversation =
                    store->createConversation(project.id, phrase(random, 4), "Codex");
                if (c < kSpokenEach)
                    store->saveTranscript(conversation.id, transcript(random));
            }
            std::vector<Experiment> experiments;
            for (int e = 0; e < kExperimentsEach; ++e) {
                const std::string slug = "node-" + std::to_string(e);
                Experiment experiment{newId(),
                                      project.id,
                                      std::nullopt,
                                      slug,
                                      "tollin/" + slug,
                                      phrase(random, 3),
                                      phrase(random, 25),
                                      "python train.py",
                                      false,
                                      std::nullopt,
                                      static_cast<double>(e)};
                store->insertExperiment(experiment);
                experiments.push_back(experiment);
            }
            for (int r = 0; r < kRunsEach; ++r) {
                const Run run = store->createRun(newId(), experiments[r % experiments.size()],
                                                 "abc", folder / "runs");
                store->finishRun(run.id, Run::Status::succeeded, 0,
                                 R"({"loss":)" + std::to_string(r) + "}");
            }
        }
    }
    ~Fixture() { removeFileIfPresent(folder); }
};

Fixture& fixture()
{
    static Fixture fixture;
    return fixture;
}

// What building costs beyond the store: the same reads alone.
void readStore(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        for (const Project& project : f.store->projects()) {
            benchmark::DoNotOptimize(f.store->conversations(project.id));
            benchmark::DoNotOptimize(f.store->experiments(project.id));
            benchmark::DoNotOptimize(f.store->runs(project.id));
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
BENCHMARK_CAPTURE(fullText, one_word, std::vector<std::string>{"drop"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fullText, two_words, std::vector<std::string>{"cosine", "warmup"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fullText, rare_word, std::vector<std::string>{"lofipox"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
