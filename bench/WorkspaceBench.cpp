// What saving a conversation's transcript costs the window: the workspace's save of a 10,000-item
// transcript into a store holding about 400,000 messages, against an empty store, and the same
// save waited for until it is stored (what a save on the main thread would cost). Two kinds of
// transcript: 10,000 plain messages of 8 to 60 words (about 3 MB stored), and the demo
// transcript's 10,000 items with tool calls and long answers (about 18 MB). Aim: the save that
// the window waits for stays under a frame (16 ms).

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
    std::vector<TranscriptItem> demo = DemoTranscript::items(10'000, 42);
    std::vector<TranscriptItem> messages;

    explicit Fixture(int conversations) : LargeStore("workspace", conversations)
    {
        workspace = std::make_unique<Workspace>(
            store, Harness::all(), Harness::claudeCode(),
            [](auto done) { done(Outcome<SessionModel::Environment>::success({})); }, false,
            std::nullopt, folder / "Runs", folder / "Projects", std::make_shared<NoSearch>());
        nlohmann::json plain = nlohmann::json::parse(transcript(random, 10'000));
        for (auto& item : plain)
            item["revision"] = 0;
        messages = decodeTranscript(plain.dump());
    }
    const std::vector<TranscriptItem>& items(std::int64_t kind) const
    {
        return kind == 0 ? messages : demo;
    }
    ~Fixture() { workspace.reset(); }
};

Fixture& fixture(int conversations) { return sharedFixture<Fixture>(conversations); }

// What the window waits for: the items encoded and handed to the writer. The writer's own work
// is let finish outside the measured time, so that every save finds it idle.
void saveTranscript(benchmark::State& state)
{
    Fixture& f = fixture(static_cast<int>(state.range(1)));
    const auto& items = f.items(state.range(0));
    for (auto _ : state) {
        f.workspace->saveTranscript(items, f.conversationID);
        state.PauseTiming();
        f.workspace->flushSaves();
        state.ResumeTiming();
    }
}

// The same save waited for until it is stored.
void saveTranscriptStored(benchmark::State& state)
{
    Fixture& f = fixture(static_cast<int>(state.range(1)));
    const auto& items = f.items(state.range(0));
    for (auto _ : state) {
        f.workspace->saveTranscript(items, f.conversationID);
        f.workspace->flushSaves();
    }
}

} // namespace

// Arguments: the transcript (0 plain messages, 1 the demo), conversations of 200 items already
// in the store.
// Fixed iteration counts: every iteration waits for the store outside the measured time, which
// the automatic count would multiply without end.
BENCHMARK(saveTranscript)
    ->ArgsProduct({{0, 1}, {0, LargeStore::kConversations}})
    ->ArgNames({"demo", "conversations"})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(saveTranscriptStored)
    ->ArgsProduct({{0, 1}, {0, LargeStore::kConversations}})
    ->ArgNames({"demo", "conversations"})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
