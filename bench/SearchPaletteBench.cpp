// The search palette on the store of realistic size (SearchStore.h). What the main thread spends
// when the palette comes on screen and on a keystroke (the index is built and searched on pooled
// threads), and how long until the results of a keystroke are listed. SearchIndexBench tells how
// much of that is the index's.

#include "PreferenceStore.h"
#include "QtBenchmarkMain.h"
#include "SearchPalette.h"
#include "SearchStore.h"
#include "ShellState.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

using namespace tollin;

struct Palette {
    ShellState shell{false, std::nullopt};
    PreferenceStore preferences{std::make_unique<QSettings>()};
    SearchPalette palette{shell,
                          {[] { return SearchIndex(bench::fixture().store); },
                           [](const SearchResult::Destination&) { return false; },
                           [](const std::string&) -> ExperimentTree* { return nullptr; }},
                          preferences};

    void settle()
    {
        while (palette.isSearching())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
};

// The main thread's part of coming on screen; the index is built meanwhile.
void open(benchmark::State& state)
{
    bench::fixture();
    Palette p;
    for (auto _ : state) {
        p.palette.show();
        state.PauseTiming();
        p.settle();
        p.palette.hide();
        state.ResumeTiming();
    }
}

// Coming on screen until the recent conversations are listed.
void openUntilListed(benchmark::State& state)
{
    bench::fixture();
    Palette p;
    for (auto _ : state) {
        p.palette.show();
        p.settle();
        state.PauseTiming();
        p.palette.hide();
        state.ResumeTiming();
    }
}

// One keystroke: the query changes between two that share a prefix, as typing does. `listed`:
// until its results are listed, else only what the main thread spends at once.
void keystroke(benchmark::State& state, const char* query, bool listed)
{
    bench::fixture();
    Palette p;
    p.palette.show();
    p.settle();
    const QString full = QString::fromUtf8(query);
    const QString shorter = full.left(full.size() - 1);
    bool longer = false;
    for (auto _ : state) {
        p.shell.setSearchQuery((longer = !longer) ? full : shorter);
        if (!listed)
            state.PauseTiming();
        p.settle();
        if (!listed)
            state.ResumeTiming();
    }
    state.counters["results"] = static_cast<double>(p.palette.results().size());
}

} // namespace

// Each iteration waits for the pooled work even where it is not timed: a fixed count keeps the
// run short.
BENCHMARK(open)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(openUntilListed)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(keystroke, one_word, "drop", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(keystroke, one_word_listed, "drop", true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(keystroke, two_words, "cosine warmup", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(keystroke, two_words_listed, "cosine warmup", true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(keystroke, rare_word_listed, "lofipox", true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
