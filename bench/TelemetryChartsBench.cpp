// The run pane's telemetry tab as a person uses it: a grid of 12 panels, 4 keys each, compared
// with a second run, every series thinned by the lab to 500 buckets (1,000 points). Measured:
// the grid's first paint with every chart picture to be made (cold), a paint with the pictures
// made (warm), a pointer move on one panel that moves the hover on every panel of its axis, and
// the aligned values of a panel over two runs at the reader's limit of 200,000 points.
//
// Cold and warm are measured twice: the whole grid (every panel in one picture) and the grid in
// the run pane's viewport, the frame a person waits for. Beside them, the floor of a warm whole
// grid: only the copying of its panels' pixels into a frame, on one thread and on all.
//
// Painting happens on the offscreen platform at the window's pixel ratio; run once as it is and
// once with QT_SCALE_FACTOR=2 for ratio 2 (the `ratio` counter says which).

#include "ChartLines.h"
#include "PanelValues.h"
#include "QtBenchmarkMain.h"
#include "RunTelemetryGrid.h"
#include "TelemetryCharts.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace tollin;

constexpr int kPanels = 12;
constexpr int kKeys = 4;
constexpr int kBuckets = 500;

// One key as the lab hands it over: each bucket's lowest and highest point, in x order.
TelemetryCharts::Series bucketed(const std::string& key, double seed, int buckets)
{
    TelemetryCharts::Series series;
    series.x = "step";
    series.y = key;
    series.total = 200'000 / (kPanels * kKeys);
    for (int b = 0; b < buckets; ++b) {
        const double t = double(b) / buckets;
        const double level = 2.0 * std::exp(-3 * t) + 0.2 + 0.05 * seed;
        const double spread = 0.1 * (1 + std::sin(b * 0.7 + seed));
        series.xs.push_back(b * 40.0 + 3);
        series.ys.push_back(level - spread);
        series.xs.push_back(b * 40.0 + 29);
        series.ys.push_back(level + spread * (b % 37 == 0 ? 6 : 1)); // the odd spike
    }
    return series;
}

TelemetryCharts chartsOf(double seed)
{
    TelemetryCharts charts(Telemetry{}, TelemetryLayout{});
    for (int p = 0; p < kPanels; ++p) {
        TelemetryLayout::Panel panel;
        panel.title = "panel " + std::to_string(p);
        panel.x = "step";
        panel.scale = p % 4 == 3 ? TelemetryLayout::Scale::log : TelemetryLayout::Scale::linear;
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "metric" + std::to_string(p) + "." + std::to_string(k);
            panel.y.push_back(key);
            charts.series.push_back(bucketed(key, seed + p + k, kBuckets));
        }
        charts.panels.push_back(panel);
    }
    for (int s = 0; s < 4; ++s)
        charts.stats.push_back({"stat " + std::to_string(s), charts.panels[s].y[0],
                                TelemetryLayout::Reduce::last, 0.25 * s});
    return charts;
}

// A grid as tall as its content, so that every panel is painted. Shown, laid out, not painted.
std::unique_ptr<RunTelemetryGrid> shownGrid(QSize size = {1000, 1900})
{
    auto grid =
        std::make_unique<RunTelemetryGrid>(chartsOf(0), TelemetryComparison{7, 3, chartsOf(1.5)});
    grid->resize(size);
    grid->show();
    return grid;
}

// The grid as the run pane shows it on a large window (about 1600 × 1000): a viewport of 1000 ×
// 700 over the same content, so a frame holds what a person sees of it, the scroll bar included.
constexpr QSize kPaneGrid{1000, 700};

// The picture a grid is painted into, as large as the grid at the window's pixel ratio: made and
// written once, as a window's backing store is made when the window is shown, not at each paint.
void frameFor(QImage& picture, const RunTelemetryGrid& grid)
{
    const qreal ratio = grid.devicePixelRatioF();
    if (picture.size() == grid.size() * ratio)
        return;
    picture = QImage(grid.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
}

// The whole grid painted offscreen into a picture at the window's pixel ratio, the way a
// backing store receives it.
void paintInto(QImage& picture, RunTelemetryGrid& grid)
{
    frameFor(picture, grid);
    grid.render(&picture);
}

void paintCounters(benchmark::State& state, const RunTelemetryGrid& grid)
{
    state.counters["ratio"] = grid.devicePixelRatioF();
    state.counters["panels"] = double(grid.panels().size());
    state.counters["content height"] = grid.widget()->height();
    state.counters["view height"] = grid.viewport()->height();
    // The frame holds the scroll bar too, as the grid's frame on screen does.
    state.counters["scroll bar"] = grid.verticalScrollBar()->isVisible();
}

// CPU time of every thread of the process, in milliseconds.
double processCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Page faults of every thread of the process so far: on a machine where a first touch of 4 KB is
// dear, fresh picture memory is much of a cold paint.
double processPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt);
}

// The time column is what a person waits for, and the CPU column the main thread's share; the
// chart pictures are made on the thread pool, so "all threads CPU" says what the paint costs the
// machine in all.
void BM_GridPaintCold(benchmark::State& state)
{
    const QSize size = state.range(0) ? kPaneGrid : QSize(1000, 1900);
    std::unique_ptr<RunTelemetryGrid> grid;
    QImage picture;
    // The process's first grid also starts the pool's threads, draws its texts' glyphs for the
    // first time and takes its first picture memory from the kernel: a person meets that at the
    // first telemetry opened in a session, not at each run opened. It is painted before the
    // timed grids, and timed apart.
    static bool processPainted = false;
    if (!processPainted) {
        processPainted = true;
        grid = shownGrid(size);
        frameFor(picture, *grid);
        const auto start = std::chrono::steady_clock::now();
        paintInto(picture, *grid);
        state.counters["first grid of the process ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    }
    double cpu = 0;
    double faults = 0;
    std::vector<double> frames;
    for (auto _ : state) {
        state.PauseTiming();
        grid.reset();
        QCoreApplication::processEvents();
        // A fresh grid has made no chart picture yet: its first paint makes all of them.
        grid = shownGrid(size);
        frameFor(picture, *grid);
        state.ResumeTiming();
        const double before = processCpu();
        const double faultsBefore = processPageFaults();
        const auto start = std::chrono::steady_clock::now();
        paintInto(picture, *grid);
        frames.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        cpu += processCpu() - before;
        faults += processPageFaults() - faultsBefore;
    }
    paintCounters(state, *grid);
    state.counters["all threads CPU ms"] = cpu / double(state.iterations());
    state.counters["page faults"] = faults / double(state.iterations());
    // The time column is the mean of the grids; on a shared machine a few grids that lost their
    // cores for a while pull it up, which the median and the slowest grid show.
    std::sort(frames.begin(), frames.end());
    if (!frames.empty()) {
        const std::size_t middle = frames.size() / 2;
        state.counters["median grid ms"] = frames.size() % 2 != 0
                                               ? frames[middle]
                                               : (frames[middle - 1] + frames[middle]) / 2;
        state.counters["slowest grid ms"] = frames.back();
    }
}
// Argument 0: the whole grid, every panel painted; 1: the grid in the pane's viewport.
BENCHMARK(BM_GridPaintCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_GridPaintWarm(benchmark::State& state)
{
    const auto grid = shownGrid(state.range(0) ? kPaneGrid : QSize(1000, 1900));
    QImage picture;
    paintInto(picture, *grid);
    for (auto _ : state)
        paintInto(picture, *grid);
    paintCounters(state, *grid);
}
BENCHMARK(BM_GridPaintWarm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What no warm paint of the grid can go below on this machine: the panels' pixels copied into a
// frame of the grid's size, row by row with memcpy and nothing else (no backgrounds, boxes or
// scroll bar), on one thread (argument 1) or split by rows over more (the threads are started
// before the copy and wait for it at a barrier). A frame that outgrows the caches is bound by the
// memory's speed, whatever the painting does.
void BM_FrameCopyFloor(benchmark::State& state)
{
    const auto grid = shownGrid();
    const qreal ratio = grid->devicePixelRatioF();
    QImage frame(grid->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::white);
    struct Piece {
        QImage picture;
        QPoint at;
    };
    std::vector<Piece> pieces;
    for (TelemetryPanelView* panel : grid->panels()) {
        QImage picture(panel->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::gray);
        pieces.push_back({std::move(picture), panel->mapTo(grid.get(), QPoint(0, 0)) * ratio});
    }
    const int threads = int(state.range(0));
    // Taken once: asking an image for its bits from several threads is not safe.
    uchar* const bits = frame.bits();
    const qsizetype stride = frame.bytesPerLine();
    const auto copy = [&](int part) {
        for (const Piece& piece : pieces) {
            const QRect rect = QRect(piece.at, piece.picture.size()).intersected(frame.rect());
            for (int y = rect.top() + part; y <= rect.bottom(); y += threads)
                std::memcpy(bits + y * stride + qsizetype(rect.left()) * 4,
                            piece.picture.constScanLine(y - piece.at.y()) +
                                qsizetype(rect.left() - piece.at.x()) * 4,
                            std::size_t(rect.width()) * 4);
        }
    };
    std::barrier start(threads);
    std::barrier done(threads);
    std::atomic<bool> stop = false;
    std::vector<std::jthread> helpers;
    for (int part = 1; part < threads; ++part) {
        helpers.emplace_back([&, part] {
            for (;;) {
                start.arrive_and_wait();
                if (stop)
                    return;
                copy(part);
                done.arrive_and_wait();
            }
        });
    }
    qint64 bytes = 0;
    for (const Piece& piece : pieces) {
        const QRect rect = QRect(piece.at, piece.picture.size()).intersected(frame.rect());
        bytes += qint64(rect.width()) * rect.height() * 4;
    }
    for (auto _ : state) {
        start.arrive_and_wait();
        copy(0);
        done.arrive_and_wait();
    }
    stop = true;
    start.arrive_and_wait();
    helpers.clear();
    state.counters["ratio"] = ratio;
    state.counters["frame MB"] = double(frame.sizeInBytes()) / 1e6;
    state.counters["copied MB"] = double(bytes) / 1e6;
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_FrameCopyFloor)
    ->Arg(1)
    ->Arg(int(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each move lands on the next bucket, so every move writes the hover and every panel (all on
// step) paints its rule, markers, legend and caption again.
void BM_HoverMove(benchmark::State& state)
{
    // Here the window is exposed and repaints only what the move made dirty.
    const auto grid = shownGrid();
    for (int i = 0; i < 200 && !grid->windowHandle()->isExposed(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    TelemetryPanelView* panel = grid->panels().front();
    const QRectF plot = panel->plotRect();
    const double y = plot.center().y();
    int i = 0;
    for (auto _ : state) {
        const double x = plot.left() + 5 + (i++ * 7) % int(plot.width() - 40);
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), panel->mapToGlobal(QPointF(x, y)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &move);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::processEvents();
    }
    paintCounters(state, *grid);
}
BENCHMARK(BM_HoverMove)->Unit(benchmark::kMillisecond);

// Noisy lines of a full panel: a thousand points over 420 logical columns, at pixel ratio 1
// (420 device columns, width 1.5) or 2 (840 columns, width 3, dashes twice as long). Each round
// strokes the next of sixteen different lines, as a grid does: one line stroked over and over
// lets the processor learn its every branch, and timed about half of what a line costs in a grid.
void BM_StrokeLine(benchmark::State& state)
{
    const int dash = int(state.range(0));
    const int ratio = int(state.range(1));
    QImage image(460 * ratio, 200 * ratio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    std::vector<std::vector<PlotPoint>> lines;
    for (int l = 0; l < 16; ++l) {
        const auto series = bucketed("k", 0.5 + 0.37 * l, kBuckets);
        std::vector<PlotPoint> points;
        for (std::size_t i = 0; i < series.xs.size(); ++i)
            points.push_back(
                {(20 + series.xs[i] / 20000 * 420) * ratio, (180 - series.ys[i] * 70) * ratio});
        lines.push_back(std::move(points));
    }
    LineStroke stroke{QColor(20, 20, 20), 1.5 * ratio, {}};
    if (dash > 0)
        stroke.dash = {double(dash * ratio), double(dash * ratio)};
    std::size_t next = 0;
    for (auto _ : state)
        strokeChartLine(image, QRect(20 * ratio, 10 * ratio, 430 * ratio, 180 * ratio),
                        lines[next++ % lines.size()], stroke);
}
// Arguments: the dash length in logical pixels (0: solid), the pixel ratio.
BENCHMARK(BM_StrokeLine)
    ->ArgNames({"dash", "ratio"})
    ->ArgsProduct({{0, 2, 4}, {1, 2}})
    ->Unit(benchmark::kMicrosecond);

// Two runs at the reader's limit, spread over the keys of one panel (1 key of 200,000 points,
// or 4 of 50,000); the second run writes at other steps, so the x values do not coincide.
void BM_AlignedValues(benchmark::State& state)
{
    const int keys = int(state.range(0));
    const int points = 200'000 / keys;
    TelemetryLayout::Panel panel;
    panel.x = "step";
    std::vector<TelemetryCharts::Series> own, theirs;
    for (int k = 0; k < keys; ++k) {
        const std::string key = "k" + std::to_string(k);
        panel.y.push_back(key);
        TelemetryCharts::Series a, b;
        a.y = b.y = key;
        for (int i = 0; i < points; ++i) {
            a.xs.push_back(i * 2.0);
            a.ys.push_back(std::sin(i * 0.01));
            b.xs.push_back(i * 3.0 + 1);
            b.ys.push_back(std::cos(i * 0.01));
        }
        own.push_back(std::move(a));
        theirs.push_back(std::move(b));
    }
    SeriesList ownList, theirList;
    for (int k = 0; k < keys; ++k) {
        ownList.push_back(&own[k]);
        theirList.push_back(&theirs[k]);
    }
    // Fresh pages are most of the cost on a machine where a page fault is dear, so their count
    // says whether a change saved bytes or time.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state)
        benchmark::DoNotOptimize(alignedValues(panel, ownList, theirList));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    state.counters["page faults"] =
        double(after.ru_minflt - before.ru_minflt) / double(state.iterations());
}
BENCHMARK(BM_AlignedValues)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
