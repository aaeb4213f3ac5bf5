// The transcript's stored form and folding at the size of a very long conversation: the demo
// transcript of 50,000 items (about 90 MB of JSON), and 100,000 agent chunks folded after it.
// Aims: decode at 500 MB/s or more, encode at 300 MB/s or more on one core, one chunk folded in
// 100 ns or less, the rows of 50,000 items built in 1 ms or less.

#include "DemoTranscript.h"
#include "Transcript.h"
#include "TranscriptRow.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tollin;

constexpr std::size_t kItems = 50000;
constexpr std::size_t kChunks = 100000;

const std::vector<TranscriptItem>& demo()
{
    static const auto items = DemoTranscript::items(kItems, 42);
    return items;
}

const std::string& stored()
{
    static const std::string bytes = encodeTranscript(demo());
    return bytes;
}

// What producing 90 MB costs on this machine at all: a copy of the stored bytes into a new
// buffer. Encoding and decoding both end in a buffer of that size.
void CopyStoredBytes(benchmark::State& state)
{
    for (auto _ : state) {
        std::string copy = stored();
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored().size()));
}
BENCHMARK(CopyStoredBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void Encode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeTranscript(demo()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored().size()));
}
BENCHMARK(Encode)->Unit(benchmark::kMillisecond)->UseRealTime();

void Decode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeTranscript(stored()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored().size()));
}
BENCHMARK(Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Chunks of a few words, a new message every 50 chunks, after the 50,000 demo items: a fold
// that copied earlier items would show here as time growing with the transcript.
void FoldChunk(benchmark::State& state)
{
    std::vector<SessionUpdate> updates;
    updates.reserve(kChunks);
    for (std::size_t i = 0; i < kChunks; ++i)
        updates.push_back(SessionUpdate::agentMessageChunk(ContentChunk{
            ContentBlock::text(" the loss fell"), "message-" + std::to_string(i / 50)}));
    for (auto _ : state) {
        state.PauseTiming();
        Transcript transcript(demo());
        state.ResumeTiming();
        for (const SessionUpdate& update : updates)
            benchmark::DoNotOptimize(transcript.apply(update));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kChunks));
}
BENCHMARK(FoldChunk)->Unit(benchmark::kMillisecond)->UseRealTime();

void Rows(benchmark::State& state)
{
    const std::set<std::string, std::less<>> expanded = {"tools-demo-10", "tools-demo-999"};
    const TranscriptActivity activity{TranscriptActivity::Phase::working, 0};
    for (auto _ : state)
        benchmark::DoNotOptimize(TranscriptRow::rows(demo(), expanded, activity));
}
BENCHMARK(Rows)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
