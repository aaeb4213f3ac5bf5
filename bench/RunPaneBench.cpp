// The run pane's log and changes at the sizes the lab allows, offscreen:
// - the 2,000-line log window, most lines short and four of a megabyte: measuring its widths,
//   painting a frame, and the main thread's share of 60 new lines a second (the tree reads once
//   a second, so one window move: with every frame of that second painted again, the worst
//   case, and as the shown window paints it, only what the move made dirty);
// - the memory the log view keeps beyond the lines' texts, counted by an allocation hook;
// - 20,000 diff lines in 500 files: building the row index and painting a frame.

#include "FileDiffView.h"
#include "QtBenchmarkMain.h"
#include "RunLogView.h"
#include "Typography.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::int64_t> liveBytes{0};
std::atomic<bool> counting{false};

} // namespace

// Counts the bytes alive between two points of a benchmark; the size is kept before each block.
void* operator new(std::size_t size)
{
    auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
    if (!block)
        throw std::bad_alloc();
    *block = size;
    if (counting)
        liveBytes += std::int64_t(size);
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void operator delete(void* pointer) noexcept
{
    if (!pointer)
        return;
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) -
                                                 sizeof(std::max_align_t));
    if (counting)
        liveBytes -= std::int64_t(*block);
    std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept
{
    operator delete(pointer);
}

namespace {

using namespace tollin;

constexpr std::int64_t kLines = 2000;
constexpr std::size_t kMegabyte = 1 << 20;

RunLog::Line lineAt(std::int64_t n)
{
    std::string text = "step " + std::to_string(n * 50) + " | loss 2.4" + std::to_string(n % 97) +
                       " | lr 3.0e-05 | 412 ms | tokens/s 9251 | grad norm 0.8" +
                       std::to_string(n % 13);
    // Four lines of the window are a megabyte each, the longest a line may be.
    if (n % 500 == 250)
        text = std::string(kMegabyte, 'x');
    return RunLog::Line{n, 800000000.0 + double(n) * 0.4, std::move(text)};
}

std::vector<RunLog::Line> window(std::int64_t first)
{
    std::vector<RunLog::Line> lines;
    for (std::int64_t n = first; n < first + kLines; ++n)
        lines.push_back(lineAt(n));
    return lines;
}

// The main thread's own time, so that other programs on a shared machine do not count.
double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QImage& canvas(QSize size)
{
    static QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.size() != size)
        image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    return image;
}

// The whole widget drawn afresh: the window's background under it, both scroll bars and the
// content.
double paintMs(QWidget& view)
{
    QImage& image = canvas(view.size());
    const double start = threadMs();
    view.render(&image);
    return threadMs() - start;
}

// What the window draws again when the log changes: the content and the vertical scroll bar
// (new lines move its handle); the horizontal bar, the frame and the window's background stay.
double frameMs(RunLogView& view)
{
    QImage& image = canvas(view.size());
    const double start = threadMs();
    view.viewport()->render(&image, {}, {}, QWidget::DrawChildren);
    view.verticalScrollBar()->render(&image, QPoint(view.viewport()->width(), 0), {},
                                     QWidget::DrawChildren);
    return threadMs() - start;
}

void BM_LogMeasure(benchmark::State& state)
{
    const std::vector<RunLog::Line> lines = window(1);
    const QFont font = monospacedFont(12);
    for (auto _ : state)
        benchmark::DoNotOptimize(LogWidths::measure(lines, font));
}
BENCHMARK(BM_LogMeasure)->Unit(benchmark::kMillisecond);

void BM_LogFrame(benchmark::State& state)
{
    SidewaysScroll sideways;
    RunLogView view(&sideways);
    view.resize(1100, 520);
    const std::vector<RunLog::Line> lines = window(1);
    view.showLines(lines);
    paintMs(view); // the rows' widths are measured on their first paint
    // Scrolled so that a megabyte line is in view, or at the bottom.
    if (state.range(0))
        view.verticalScrollBar()->setValue(250 * RunLogView::rowHeight);
    paintMs(view);
    for (auto _ : state)
        state.SetIterationTime((state.range(1) ? paintMs(view) : frameMs(view)) / 1000);
}
// Second argument 1: the whole widget drawn afresh, for comparison.
BENCHMARK(BM_LogFrame)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The tree's read a second later: the window of the last 2,000 lines moved on by 60.
void moveWindow(std::vector<RunLog::Line>& held, std::int64_t& first)
{
    first += 60;
    held.erase(held.begin(), held.begin() + 60);
    for (std::int64_t n = first + kLines - 60; n < first + kLines; ++n)
        held.push_back(lineAt(n));
}

// One second of a run writing 60 lines: the tree's read moves the window by 60 lines once, and
// 60 frames are painted; the figure is the main thread's time per frame.
void BM_LogAppendSixtyASecond(benchmark::State& state)
{
    SidewaysScroll sideways;
    RunLogView view(&sideways);
    view.resize(1100, 520);
    std::vector<RunLog::Line> held = window(1);
    view.showLines(held);
    paintMs(view);
    std::int64_t first = 1;
    for (auto _ : state) {
        // The tree's own reading is not the view's cost: only showing the moved window counts.
        moveWindow(held, first);
        const double start = threadMs();
        view.showLines(held);
        double total = threadMs() - start;
        for (int frame = 0; frame < 60; ++frame)
            total += frameMs(view);
        state.SetIterationTime(total / 60 / 1000);
    }
}
BENCHMARK(BM_LogAppendSixtyASecond)->UseManualTime()->Unit(benchmark::kMillisecond);

struct PaintCounter : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

// The same second as the window lives it: the view shown in a top-level window, the tree's read
// moving the window by 60 lines, then the event loop painting only what the move made dirty
// (the tree reads once a second, so the other frames of that second paint nothing). The figure
// is the main thread's time of that second spread over its 60 frames.
void BM_LogAppendSixtyASecondInTheWindow(benchmark::State& state)
{
    SidewaysScroll sideways;
    RunLogView view(&sideways);
    view.resize(1100, 520);
    std::vector<RunLog::Line> held = window(1);
    view.showLines(held);
    view.show();
    QCoreApplication::processEvents();
    PaintCounter paints;
    view.viewport()->installEventFilter(&paints);
    std::int64_t first = 1;
    for (auto _ : state) {
        moveWindow(held, first);
        const double start = threadMs();
        view.showLines(held);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        state.SetIterationTime((threadMs() - start) / 60 / 1000);
    }
    // Shows that each second's move was painted, not skipped.
    state.counters["paints_per_second"] = double(paints.count) / double(state.iterations());
}
BENCHMARK(BM_LogAppendSixtyASecondInTheWindow)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the view keeps for 2,000 lines beyond their texts (which the tree holds): made and
// painted once, so every row's drawn width is kept too.
void BM_LogMemoryPerLine(benchmark::State& state)
{
    const std::vector<RunLog::Line> lines = window(1);
    SidewaysScroll sideways;
    for (auto _ : state) {
        liveBytes = 0;
        counting = true;
        {
            auto* view = new RunLogView(&sideways);
            view->resize(1100, 520);
            const std::int64_t before = liveBytes;
            view->showLines(lines);
            for (int page = 0; page < int(kLines) * RunLogView::rowHeight / 500; ++page) {
                view->verticalScrollBar()->setValue(page * 500);
                paintMs(*view);
            }
            state.counters["bytesPerLine"] = double(liveBytes - before) / double(kLines);
            counting = false;
            delete view;
        }
    }
}
BENCHMARK(BM_LogMemoryPerLine)->Iterations(1)->Unit(benchmark::kMillisecond);

// 500 files of 40 changed lines each, in two hunks.
Changes largeChanges()
{
    Changes changes{"base", "main", false, {}};
    for (int f = 0; f < 500; ++f) {
        Changes::File file{"src/module_" + std::to_string(f) + "/layer.py", std::nullopt,
                           Changes::Kind::modified, 20, 20, Changes::File::Shown::lines, {}};
        for (int h = 0; h < 2; ++h) {
            Changes::Hunk hunk{100 * h + 1, 100 * h + 1, "def forward(self, x):", {}};
            for (int l = 0; l < 20; ++l) {
                const auto kind = l % 2 ? Changes::Line::Kind::added
                                        : Changes::Line::Kind::removed;
                hunk.lines.push_back({kind, "        x = self.norm(x) + self.mlp(x)  # " +
                                                std::to_string(l),
                                      std::int64_t(100 * h + l), std::int64_t(100 * h + l)});
            }
            file.hunks.push_back(std::move(hunk));
        }
        changes.files.push_back(std::move(file));
    }
    return changes;
}

void BM_DiffIndex(benchmark::State& state)
{
    const Changes changes = largeChanges();
    for (auto _ : state)
        benchmark::DoNotOptimize(DiffIndex(changes, 40));
}
BENCHMARK(BM_DiffIndex)->Unit(benchmark::kMillisecond);

// What the diff column does with new changes: the index, the gutter and the widest line.
void BM_DiffSetChanges(benchmark::State& state)
{
    const Changes changes = largeChanges();
    FileDiffView view;
    view.resize(900, 560);
    for (auto _ : state)
        view.setChanges(changes);
}
BENCHMARK(BM_DiffSetChanges)->Unit(benchmark::kMillisecond);

void BM_DiffFrame(benchmark::State& state)
{
    FileDiffView view;
    view.resize(900, 560);
    view.setChanges(largeChanges());
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    paintMs(view);
    for (auto _ : state)
        state.SetIterationTime(paintMs(view) / 1000);
}
BENCHMARK(BM_DiffFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
