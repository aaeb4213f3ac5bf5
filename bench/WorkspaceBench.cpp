// What saving a conversation's transcript costs the window: the workspace's save of a 10,000-item
// transcript into a store holding about 400,000 messages, against an empty store, and the same
// save waited for until it is stored (what a save on the main thread would cost). Aim: the save
// that the window waits for stays under a frame (16 ms).

#include "DemoTranscript.h"
#include "LargeStore.h"
#include "OpenAlex.h"
#include "Workspace.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

using namespace tollin;

class NoSearch : public PaperSearch {
public:
    PaperPage search(const std::string&, const CancelToken&) const override { return {}; }
    std::optional<Paper> paper(const std::string&, const CancelToken&) const override
    {
        return std::nullopt;
    }
};

struct Fixture : LargeStore {
    std::unique_ptr<Workspace> workspace;
    std::vector<TranscriptItem> items = DemoTranscript::items(10'000, 42);

    explicit Fixture(int conversations) : LargeStore("workspace", conversations)
    {
        workspace = std::make_unique<Workspace>(
            store, Harness::all(), Harness::claudeCode(),
            [](auto done) { done(Outcome<SessionModel::Environment>::success({})); }, false,
            std::nullopt, folder / "Runs", folder / "Projects", std::make_shared<NoSearch>());
    }
    ~Fixture() { workspace.reset(); }
};

Fixture& fixture(int conversations)
{
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& fixture = fixtures[conversations];
    if (!fixture)
        fixture = std::make_unique<Fixture>(conversations);
    return *fixture;
}

// What the window waits for: the items encoded and handed to the writer. The writer's own work
// is let finish outside the measured time, so that every save finds it idle.
void saveTranscript(benchmark::State& state)
{
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        f.workspace->saveTranscript(f.items, f.conversationID);
        state.PauseTiming();
        f.workspace->flushSaves();
        state.ResumeTiming();
    }
}

// The same save waited for until it is stored.
void saveTranscriptStored(benchmark::State& state)
{
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        f.workspace->saveTranscript(f.items, f.conversationID);
        f.workspace->flushSaves();
    }
}

} // namespace

// Argument: conversations of 200 items already in the store.
BENCHMARK(saveTranscript)
    ->Arg(0)
    ->Arg(LargeStore::kConversations)
    ->ArgName("conversations")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(saveTranscriptStored)
    ->Arg(0)
    ->Arg(LargeStore::kConversations)
    ->ArgName("conversations")
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
