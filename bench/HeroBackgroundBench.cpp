// The introduction's moving background: one frame at 2560×1600 with the glow moved on (the small
// picture made anew and scaled up), a frame of a moment already drawn (a child's repaint), and
// the frames drawn over 5 seconds while the window is not the active one (must be none), beside
// those of one active second for scale.

#include "HeroBackground.h"
#include "QtBenchmarkMain.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

using namespace tollin;

constexpr HeroGlow kGlow{0.64, 1.02, 0.86, 0.96, 1.05};

// The machine is shared: the least of the repetitions is the frame's own cost.
double least(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

// The window's backing store: opaque RGB32 under X11, premultiplied ARGB32 where it has alpha.
QImage::Format targetFormat(const benchmark::State& state)
{
    return state.range(0) ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

void BM_HeroFrame(benchmark::State& state)
{
    HeroBackground background(kGlow);
    QImage target(2560, 1600, targetFormat(state));
    double seconds = 0;
    for (auto _ : state) {
        seconds += 1.0 / 60;
        QPainter painter(&target);
        background.drawFrame(painter, target.size(), seconds);
    }
    benchmark::DoNotOptimize(target.constBits());
}
BENCHMARK(BM_HeroFrame)
    ->ArgName("alpha")
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->ComputeStatistics("min", least)
    ->Unit(benchmark::kMillisecond);

void BM_HeroFrameOfTheSameMoment(benchmark::State& state)
{
    HeroBackground background(kGlow);
    QImage target(2560, 1600, targetFormat(state));
    for (auto _ : state) {
        QPainter painter(&target);
        background.drawFrame(painter, target.size(), 1.0);
    }
    benchmark::DoNotOptimize(target.constBits());
}
BENCHMARK(BM_HeroFrameOfTheSameMoment)
    ->ArgName("alpha")
    ->Arg(0)
    ->Arg(1)
    ->ComputeStatistics("min", least)
    ->Unit(benchmark::kMillisecond);

int framesOver(HeroBackground& background, int milliseconds)
{
    const int before = background.frames();
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return background.frames() - before;
}

void BM_HeroFramesWhileInactive(benchmark::State& state)
{
    HeroBackground background(kGlow);
    background.resize(1280, 800);
    QWidget other;
    other.resize(200, 200);
    for (auto _ : state) {
        background.show();
        background.activateWindow();
        QApplication::setActiveWindow(&background);
        (void)QTest::qWaitForWindowActive(&background);
        state.counters["active_frames_1s"] = framesOver(background, 1000);
        other.show();
        other.activateWindow();
        QApplication::setActiveWindow(&other);
        (void)QTest::qWaitForWindowActive(&other);
        framesOver(background, 50); // the frame already asked for
        state.counters["inactive_frames_5s"] = framesOver(background, 5000);
        state.counters["running_while_inactive"] = background.isRunning();
    }
}
BENCHMARK(BM_HeroFramesWhileInactive)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
