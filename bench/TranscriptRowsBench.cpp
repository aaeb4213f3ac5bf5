// Laying out and measuring the rows of a long transcript (10,000 demo items) as the table does:
// every text row's text made, laid out and measured at the content width, at two widths; then
// the same heights asked for again, which must cost lookups only.

#include "DemoTranscript.h"
#include "QtBenchmarkMain.h"
#include "RowHeightCache.h"
#include "RowText.h"
#include "TextMeasurer.h"
#include "TranscriptColumn.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace tollin;

const std::vector<TranscriptItem>& demo()
{
    static const std::vector<TranscriptItem> items = DemoTranscript::items(10000, 42);
    return items;
}

struct Caches {
    RowText text{Typography(14, std::nullopt, AssetCatalogue(), Appearance::light)};
    TextMeasurer measurer;
    RowHeightCache heights;

    // The row heights the table asks for at content width W.
    double measureAll(double width)
    {
        const TranscriptColumn column = TranscriptColumn::of(width);
        const double user = TranscriptColumn::userTextLimit(width);
        double sum = 0;
        for (const TranscriptItem& item : demo()) {
            sum += heights.height(item, width, [&](const TranscriptItem& row, double) {
                switch (row.kind.index()) {
                case 3: // tool
                    return 26.0;
                case 6: // turn end
                    return 34.0;
                case 0: // the person's message, in its bubble
                    return measurer.measure(text.text(row, user), user).height() + 36;
                default:
                    return measurer.measure(text.text(row, column.width), column.width).height() +
                           16;
                }
            });
        }
        return sum;
    }
};

std::size_t textRows()
{
    std::size_t rows = 0;
    for (const TranscriptItem& item : demo())
        rows += item.kind.index() != 3 && item.kind.index() != 6;
    return rows;
}

// Everything new at 900 and then at 640 wide: texts without tables are made once, layouts and
// heights twice.
void twoWidths(benchmark::State& state)
{
    demo();
    for (auto _ : state) {
        Caches caches;
        benchmark::DoNotOptimize(caches.measureAll(900));
        caches.heights.clear(); // the table's width changed
        benchmark::DoNotOptimize(caches.measureAll(640));
        state.counters["renders"] = caches.text.renders();
        state.counters["layouts"] = caches.measurer.layouts();
        state.counters["cachedMiB"] = double(caches.measurer.bytes()) / (1 << 20);
    }
    // Time per text row and width.
    state.counters["perRow"] =
        benchmark::Counter(double(textRows() * 2), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// The share of the styled text alone: every text row rendered once, nothing laid out.
void textsOnly(benchmark::State& state)
{
    demo();
    for (auto _ : state) {
        RowText text(Typography(14, std::nullopt, AssetCatalogue(), Appearance::light));
        double characters = 0;
        for (const TranscriptItem& item : demo()) {
            if (item.kind.index() != 3 && item.kind.index() != 6)
                characters += text.text(item, 760)->length();
        }
        state.counters["charsPerRow"] = characters / double(textRows());
    }
    state.counters["perRow"] =
        benchmark::Counter(double(textRows()), benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

// Asking again for the heights of rows whose revision and width did not change.
void unchanged(benchmark::State& state)
{
    Caches caches;
    caches.measureAll(900);
    const int layouts = caches.measurer.layouts();
    for (auto _ : state)
        benchmark::DoNotOptimize(caches.measureAll(900));
    state.counters["newLayouts"] = caches.measurer.layouts() - layouts;
    state.counters["perRow"] =
        benchmark::Counter(double(demo().size()), benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

BENCHMARK(twoWidths)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(textsOnly)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(unchanged)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
