// The paper reader over generated papers whose pages hold about 3,000 characters of text each:
// a 30-page kept paper to its first painted page; every match of a common word in a 300-page
// paper, with the longest the main thread went without turning; and the resident memory of a
// 1,000-page paper open and scrolled from end to end, above the empty window.

#include "Files.h"
#include "PDFPageView.h"
#include "PaperFiles.h"
#include "PaperReader.h"
#include "QtBenchmarkMain.h"
#include "TextPDF.h"
#include "Workspace.h"
#include "ZipfWords.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <fstream>
#include <random>

namespace tollin {
namespace {

namespace fs = std::filesystem;

// The generated paper of a length, made once and kept in the temporary folder.
fs::path generated(int pages)
{
    const fs::path file =
        fs::temp_directory_path() / ("tollin-reader-bench-" + std::to_string(pages) + ".pdf");
    if (fs::exists(file))
        return file;
    ZipfWords words({"the", "of", "and", "a", "to", "in", "model", "is", "we", "training"});
    std::mt19937 random(pages);
    QStringList texts;
    for (int page = 0; page < pages; ++page) {
        std::string text;
        while (text.size() < 3000)
            text.append(text.empty() ? "" : " ").append(words.next(random));
        texts.append(QString::fromStdString(text));
    }
    const QByteArray pdf = textPDF(QStringLiteral("Generated paper"), texts);
    writeFileAtomically(file, std::string_view(pdf.constData(), size_t(pdf.size())));
    return file;
}

// A workspace over a fresh store whose papers folder keeps the generated paper as "W1".
struct Kept {
    fs::path folder = fs::temp_directory_path() / "tollin-reader-bench";
    std::shared_ptr<ProjectStore> store;
    std::unique_ptr<Workspace> workspace;
    Paper paper;

    explicit Kept(int pages)
    {
        removeFileIfPresent(folder);
        fs::create_directories(folder / "Papers");
        fs::copy_file(generated(pages), folder / "Papers" / "W1.pdf");
        store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
        workspace = std::make_unique<Workspace>(
            store, Harness::all(), Harness::claudeCode(),
            [](OutcomeHandler<std::map<std::string, std::string>> done) {
                done(Outcome<std::map<std::string, std::string>>::success({}));
            },
            false, std::nullopt, folder / "Runs", folder / "New",
            std::make_shared<OpenAlex>([] { return std::nullopt; }, HTTPClient()));
        paper.id = "W1";
        paper.title = "Generated paper";
        paper.url = "https://openalex.org/W1";
    }
    ~Kept()
    {
        workspace->closeAll();
        workspace.reset();
        store.reset();
        removeFileIfPresent(folder);
    }

    // A reader shown at the window's usual size, its first page painted.
    std::unique_ptr<PaperReader> open()
    {
        auto reader = std::make_unique<PaperReader>(*workspace, paper);
        reader->resize(1280, 800);
        reader->show();
        while (!reader->pageView() || !reader->pageView()->hasPaintedPage())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return reader;
    }
};

double residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void BM_KeptPaperToFirstPage(benchmark::State& state)
{
    Kept kept(30);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto reader = kept.open();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_KeptPaperToFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond);

// A timer on the main thread that ticks every 4 ms while an event loop runs: the longest
// stretch between two ticks is what a person would feel. Kept over several runs.
struct MainThreadGaps {
    double largest = 0;
    // When the longest ended, from the start of its run: at the end of a search means the
    // matches' arrival, anywhere else the machine's scheduling.
    double largestEnd = 0;
    // Gaps over a frame (16 ms).
    int overAFrame = 0;

    // Runs the loop until it quits, with the work started once the timer ticks.
    void measure(QEventLoop& loop, const std::function<void()>& start)
    {
        QElapsedTimer timer;
        timer.start();
        QTimer tick;
        tick.setInterval(4);
        qint64 last = timer.nsecsElapsed();
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = timer.nsecsElapsed();
            const double gap = double(now - last) / 1e6;
            overAFrame += gap > 16;
            if (gap > largest) {
                largest = gap;
                largestEnd = double(now) / 1e6;
            }
            last = now;
        });
        tick.start();
        start();
        loop.exec();
    }
    void report(benchmark::State& state) const
    {
        state.counters["largest_gap_ms"] = largest;
        state.counters["largest_gap_end_ms"] = largestEnd;
        state.counters["gaps_over_16ms"] = overAFrame;
    }
};

void BM_FindCommonWord(benchmark::State& state)
{
    Kept kept(300);
    auto reader = kept.open();
    PDFFinder& finder = reader->finder();
    MainThreadGaps gaps;
    std::size_t matches = 0;
    double firstMatch = 0;
    for (auto _ : state) {
        finder.clear();
        finder.setQuery(QStringLiteral("the"));
        QElapsedTimer timer;
        timer.start();
        QEventLoop loop;
        QObject::connect(&finder, &PDFFinder::searched, &loop, &QEventLoop::quit);
        // The first match is selected as soon as it arrives, before the rest are found.
        const auto selected = QObject::connect(&finder, &PDFFinder::currentChanged, [&] {
            if (finder.current())
                firstMatch = std::max(firstMatch, double(timer.nsecsElapsed()) / 1e6);
        });
        gaps.measure(loop, [&] { finder.search(); });
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        QObject::disconnect(selected);
        matches = finder.matches().size();
    }
    state.counters["matches"] = double(matches);
    state.counters["first_match_ms"] = firstMatch;
    gaps.report(state);
}
BENCHMARK(BM_FindCommonWord)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same timer for 2.5 s with nothing searching: the gaps the machine itself makes, to read
// the figures above against.
void BM_IdleMainThreadGaps(benchmark::State& state)
{
    MainThreadGaps gaps;
    for (auto _ : state) {
        QEventLoop loop;
        gaps.measure(loop, [&] { QTimer::singleShot(2500, &loop, &QEventLoop::quit); });
    }
    gaps.report(state);
}
BENCHMARK(BM_IdleMainThreadGaps)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LongPaperScrolledEndToEnd(benchmark::State& state)
{
    Kept kept(1000);
    generated(1000);
    double above = 0;
    for (auto _ : state) {
        QWidget empty;
        empty.resize(1280, 800);
        empty.show();
        QCoreApplication::processEvents();
        const double before = residentMegabytes();
        auto reader = kept.open();
        PDFPageView& view = *reader->pageView();
        QScrollBar& bar = *view.verticalScrollBar();
        // A screen at a time, each shown with its pages rendered before the next.
        auto show = [&](int value) {
            bar.setValue(value);
            view.viewport()->repaint();
            while (view.isRendering())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        };
        for (int value = 0; value < bar.maximum(); value += bar.pageStep())
            show(value);
        show(bar.maximum());
        above = residentMegabytes() - before;
        state.counters["pages_rendered"] = double(view.renders());
        state.counters["cache_mb"] = double(view.cachedBytes()) / (1024.0 * 1024.0);
    }
    state.counters["resident_mb_above_empty"] = above;
}
BENCHMARK(BM_LongPaperScrolledEndToEnd)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace tollin

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
