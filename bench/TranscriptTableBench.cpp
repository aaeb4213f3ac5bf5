// The transcript table driven as the window drives it, offscreen, over 50,000 demo items: the
// first frame and the processor time after it, a fling from top to bottom, an agent streaming a
// long message at the tail, the desktop's appearance switched while it is shown, find's next hit
// deep in a message of 10 MB, and the memory the table takes beyond the items, which it shares
// with the session.

#include "AppearancePalette.h"
#include "DemoTranscript.h"
#include "PaintClock.h"
#include "QtBenchmarkMain.h"
#include "TranscriptTableController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace tollin;

constexpr std::size_t itemCount = 50000;

// The items as the session holds them; a copy of the list shares them, as the table does.
const TranscriptItems& demo()
{
    static const TranscriptItems items(DemoTranscript::items(itemCount, 42));
    return items;
}

const Typography& typography()
{
    static const Typography typography(14, std::nullopt, AssetCatalogue::application(),
                                       Appearance::light);
    return typography;
}

// The heap in use: unlike the resident size it counts what a repetition allocates even when
// the pages of an earlier one are reused.
double heapMiB()
{
    return double(mallinfo2().uordblks) / (1 << 20);
}

// One frame as the screen would show it: events handled, the changed area painted once by the
// window's own repaint; the painting's share is added to `painted` when given.
double frame(PaintClock& clock, double* painted = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    QCoreApplication::processEvents();
    const double paint = clock.takeMs();
    if (painted)
        *painted += paint;
    return double(timer.nsecsElapsed()) / 1e6;
}

// The table as the window holds it: shown at a fixed size, its first events handled.
void show(TranscriptTableController& table)
{
    table.resize(900, 1000);
    table.show();
    QCoreApplication::processEvents();
}

// The main thread's processor time: on a shared machine it tells the table's own work from the
// waiting that other processes cause, which wall-clock frame times include.
double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The share of a core the main thread takes over `seconds` of the event loop left to itself,
// after `settle` seconds of it: what the table does once the person only reads.
double idleCorePercent(double settle, double seconds)
{
    // The event loop waits as the application's does: a spinning loop would count itself.
    const auto run = [](double for_) {
        QEventLoop loop;
        QTimer::singleShot(int(for_ * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    };
    run(settle);
    const double start = threadMs();
    run(seconds);
    return (threadMs() - start) / (seconds * 1e3) * 100;
}

// The rest of a frame at the screen's rate, the event loop waiting as the application's does
// between two steps of the person's scrolling; gives how far past the frame's end it came back
// (what idle work made the next step wait).
double idleUntil(const QElapsedTimer& since, double frameMs)
{
    const double left = frameMs - double(since.nsecsElapsed()) / 1e6;
    if (left <= 0)
        return 0;
    QEventLoop loop;
    QTimer::singleShot(int(std::lround(left)), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    return std::max(0.0, double(since.nsecsElapsed()) / 1e6 - frameMs);
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

// A chunk folded into the last item as the session folds it: the item changes in place, or
// as a copy of its own while the table still holds the one it drew.
void fold(TranscriptItems& items, std::string_view chunk, std::int64_t revision)
{
    items.appendText(items.size() - 1, chunk);
    items.edit(items.size() - 1).revision = revision;
}

// A streamed chunk as the conversation view hands it over, applied at once: the item the
// transcript's change names, the last, with everything after it.
void handOverLast(TranscriptTableController& table, const TranscriptItems& items)
{
    const std::size_t from = items.size() - 1;
    table.update(from, items.tail(from), std::nullopt);
    table.applyPending();
}

// From the hand-over of every item to the first painted frame at the tail.
void firstFrame(benchmark::State& state)
{
    demo();
    QImage target(900, 1000, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        TranscriptTableController table(typography(), Appearance::light);
        show(table);
        TranscriptItems items = demo(); // shared with the session, as the window hands them

        const double cpuStart = threadMs();
        QElapsedTimer timer;
        timer.start();
        table.update(std::move(items), std::nullopt);
        table.applyPending();
        QPainter painter(&target);
        table.render(&painter);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.counters["cpums"] = threadMs() - cpuStart;
        state.counters["rows"] = double(table.rows().size());
        // Once shown, and once narrowed by 100 pixels: the core taken from 2 s on.
        state.counters["idlecpu%"] = idleCorePercent(2, 1);
        table.resize(800, 1000);
        state.counters["resizecpu%"] = idleCorePercent(2, 1);
    }
}

// A fling from the top to the bottom in 600 frames at 60 a second, the person's scrolling each
// frame.
void fling(benchmark::State& state)
{
    demo();
    for (auto _ : state) {
        TranscriptItems items = demo(); // shared with the session
        const double before = heapMiB();
        TranscriptTableController table(typography(), Appearance::light);
        PaintClock clock(table);
        show(table);
        table.setFollowsTail(false);
        table.update(std::move(items), std::nullopt);
        table.applyPending();
        frame(clock);
        std::vector<double> frames;
        std::vector<double> cpuFrames;
        std::vector<double> overruns;
        std::size_t views = 0;
        constexpr int steps = 600;
        for (int step = 1; step <= steps; ++step) {
            // Both times count the scroll itself and the frame after it: the person waits for
            // both.
            const double cpuStart = threadMs();
            QElapsedTimer timer;
            timer.start();
            table.personScrollTo(table.bottomPosition() * step / steps);
            frame(clock);
            frames.push_back(double(timer.nsecsElapsed()) / 1e6);
            cpuFrames.push_back(threadMs() - cpuStart);
            views = std::max(views, table.viewCount());
            overruns.push_back(idleUntil(timer, 1000.0 / 60));
        }
        state.counters["cpup50ms"] = percentile(cpuFrames, 0.5);
        state.counters["cpup99ms"] = percentile(cpuFrames, 0.99);
        state.counters["p50ms"] = percentile(frames, 0.5);
        state.counters["p99ms"] = percentile(frames, 0.99);
        state.counters["maxms"] = percentile(frames, 1);
        state.counters["overrunp99ms"] = percentile(overruns, 0.99);
        state.counters["ahead"] = double(table.rowsLaidOutAhead());
        state.counters["tableMiB"] = heapMiB() - before;
        state.counters["views"] = double(views);
    }
}

// The table shown with the items, to its first frame.
void showItems(TranscriptTableController& table, PaintClock& clock, const TranscriptItems& items)
{
    show(table);
    table.update(items, std::nullopt);
    table.applyPending();
    frame(clock);
}

// A paragraph of an agent's long message, about 900 bytes.
std::string longParagraph()
{
    std::string paragraph;
    for (int i = 0; i < 12; ++i)
        paragraph += "Tokens per second doubled once the batch fit in memory, and the loss fell. ";
    return paragraph + "\n\n";
}

// An agent streaming a message at the tail, one chunk a frame, until it is 20 KB long.
void streaming(benchmark::State& state)
{
    demo();
    for (auto _ : state) {
        TranscriptTableController table(typography(), Appearance::light);
        PaintClock clock(table);
        show(table);
        TranscriptItems items = demo();
        table.update(items, std::nullopt);
        table.applyPending();
        frame(clock);
        items.push_back({"streamed", TranscriptItem::Agent{""}});
        std::size_t length = 0;
        std::vector<double> frames;
        double appliedTotal = 0;
        double cpuAppliedTotal = 0;
        double paintedTotal = 0;
        std::vector<double> cpuFrames;
        for (std::int64_t chunk = 0; length < 20000; ++chunk) {
            const std::string_view text =
                chunk % 12 == 11 ? "and the run ends.\n\n"
                                 : "Tokens per second doubled once the batch fit in memory, ";
            length += text.size();
            // The session's fold counts: the person waits for it as for the table.
            const double cpuStart = threadMs();
            QElapsedTimer timer;
            timer.start();
            fold(items, text, chunk);
            handOverLast(table, items);
            const double applied = double(timer.nsecsElapsed()) / 1e6;
            appliedTotal += applied;
            cpuAppliedTotal += threadMs() - cpuStart;
            frames.push_back(applied + frame(clock, &paintedTotal));
            cpuFrames.push_back(threadMs() - cpuStart);
        }
        state.counters["cpumeanms"] =
            std::accumulate(cpuFrames.begin(), cpuFrames.end(), 0.0) / double(cpuFrames.size());
        state.counters["cpup99ms"] = percentile(cpuFrames, 0.99);
        // How the mean splits: applying the update, painting, and the rest is events.
        state.counters["applyms"] = appliedTotal / double(frames.size());
        state.counters["cpuapplyms"] = cpuAppliedTotal / double(frames.size());
        state.counters["paintms"] = paintedTotal / double(frames.size());
        state.counters["meanms"] =
            std::accumulate(frames.begin(), frames.end(), 0.0) / double(frames.size());
        state.counters["p99ms"] = percentile(frames, 0.99);
        state.counters["maxms"] = percentile(frames, 1);
        state.counters["chunks"] = double(frames.size());
    }
}

// An agent streaming a 10 MB message in 64 KB chunks, one a frame, at the tail of a short
// conversation; then the same conversation opened afresh, to its first frame.
void longMessage(benchmark::State& state)
{
    const std::string paragraph = longParagraph();
    for (auto _ : state) {
        TranscriptItems items(DemoTranscript::items(40, 7));
        const double before = heapMiB();
        double worst = 0;
        double worstCpu = 0;
        double cpuWorst = 0;
        double waitWorst = 0;
        std::array<double, 3> worstParts{};
        std::size_t chunks = 0;
        double overrun = 0;
        {
            TranscriptTableController table(typography(), Appearance::light);
            PaintClock clock(table);
            showItems(table, clock, items);
            items.push_back({"long", TranscriptItem::Agent{""}});
            std::size_t length = 0;
            constexpr std::size_t total = 10u << 20;
            constexpr std::size_t chunk = 64u << 10;
            while (length < total) {
                std::string text;
                while (length + text.size() < (chunks + 1) * chunk)
                    text += paragraph;
                length += text.size();
                // The session's fold counts: the person waits for it as for the table.
                const double cpuStart = threadMs();
                QElapsedTimer timer;
                timer.start();
                fold(items, text, std::int64_t(chunks));
                const double folded = double(timer.nsecsElapsed()) / 1e6;
                handOverLast(table, items);
                const double handedOver = double(timer.nsecsElapsed()) / 1e6;
                frame(clock);
                const double step = double(timer.nsecsElapsed()) / 1e6;
                const double cpu = threadMs() - cpuStart;
                if (step > worst) {
                    worstParts = {folded, handedOver - folded, step - handedOver};
                    worstCpu = cpu;
                }
                worst = std::max(worst, step);
                cpuWorst = std::max(cpuWorst, cpu);
                waitWorst = std::max(waitWorst, step - cpu);
                ++chunks;
                // One chunk a frame, as the agent's stream arrives: back to back, the loop never
                // rested, and under a real-time priority the kernel's real-time share (95 % of
                // each second) then parked the bench for the rest of the second, ~50 ms inside
                // whatever frame was running.
                overrun = std::max(overrun, idleUntil(timer, 1000.0 / 60));
            }
            state.counters["streamMiB"] = heapMiB() - before;
        }
        state.counters["stepmaxms"] = worst;
        // The main thread's processor time in that step, and the most any step took: a step
        // far longer than its processor time waited for the machine.
        state.counters["stepmaxcpums"] = worstCpu;
        state.counters["cpustepmaxms"] = cpuWorst;
        // The longest any step waited off the processor (wall less the main thread's CPU).
        state.counters["waitmaxms"] = waitWorst;
        // How the longest step splits: the session's fold, the hand-over, the frame.
        state.counters["foldms"] = worstParts[0];
        state.counters["handms"] = worstParts[1];
        state.counters["framems"] = worstParts[2];
        state.counters["chunks"] = double(chunks);
        // How far past a frame's end the loop came back: idle work the next step waited for.
        state.counters["overrunmaxms"] = overrun;
        TranscriptTableController table(typography(), Appearance::light);
        show(table);
        QImage target(900, 1000, QImage::Format_ARGB32_Premultiplied);
        QElapsedTimer timer;
        timer.start();
        table.update(items, std::nullopt);
        table.applyPending();
        QPainter painter(&target);
        table.render(&painter);
        state.counters["reopenms"] = double(timer.nsecsElapsed()) / 1e6;
    }
}

// The desktop's appearance switched, to dark and back, while the table shows the middle of the
// transcript: from the palette's change to the frame painted in the new colours.
void appearanceChange(benchmark::State& state)
{
    demo();
    TranscriptTableController table(typography(), Appearance::light);
    PaintClock clock(table);
    show(table);
    table.setFollowsTail(false);
    table.update(TranscriptItems(demo()), std::nullopt);
    table.applyPending();
    table.personScrollTo(table.tableHeight() / 2);
    frame(clock);
    const QPalette light = QApplication::palette();
    const std::array<QPalette, 2> palettes{paletteIn(Appearance::dark, light),
                                           paletteIn(Appearance::light, light)};
    std::vector<double> cpuFrames;
    std::size_t switches = 0;
    for (auto _ : state) {
        const double cpuStart = threadMs();
        QElapsedTimer timer;
        timer.start();
        QApplication::setPalette(palettes[switches++ % 2]);
        frame(clock);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        cpuFrames.push_back(threadMs() - cpuStart);
    }
    QApplication::setPalette(light);
    state.counters["cpup50ms"] = percentile(cpuFrames, 0.5);
    state.counters["cpumaxms"] = percentile(cpuFrames, 1);
    state.counters["rows"] = double(table.rows().size());
}

// Find's next hit deep in a long message: the table over 40 demo items and a message of 10 MB
// of paragraphs, shown at the tail; a word found `at` bytes into the message is revealed, and
// the time is from the reveal to the frame that shows it marked. Each repetition reveals in a
// table just shown, as the person's first find-next into that message does.
void revealInALongMessage(benchmark::State& state)
{
    const std::size_t at = std::size_t(state.range(0));
    const std::string paragraph = longParagraph();
    std::string text;
    text.reserve((10u << 20) + 2 * paragraph.size());
    while (text.size() < at)
        text += paragraph;
    text += "The zeppelin cluster diverged here.\n\n";
    while (text.size() < (10u << 20))
        text += paragraph;
    TranscriptItems items(DemoTranscript::items(40, 7));
    items.push_back({"long", TranscriptItem::Agent{text}});
    items.push_back({"after", TranscriptItem::Agent{"Done."}});
    double cpuTotal = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TranscriptTableController table(typography(), Appearance::light);
        PaintClock clock(table);
        showItems(table, clock, items);
        state.ResumeTiming();
        const double cpuStart = threadMs();
        table.reveal("long", {"zeppelin"});
        frame(clock);
        cpuTotal += threadMs() - cpuStart;
        state.PauseTiming();
        if (!table.found())
            state.SkipWithError("the hit was not revealed");
        state.ResumeTiming();
    }
    state.counters["cpums"] = cpuTotal / double(state.iterations());
}

BENCHMARK(firstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(fling)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(streaming)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(longMessage)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(appearanceChange)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(revealInALongMessage)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("at")
    ->Arg(1 << 20)
    ->Arg(9 << 20)
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
