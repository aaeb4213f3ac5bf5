// The search palette on the store of realistic size (SearchStore.h). What the main thread spends
// when the palette comes on screen and on a keystroke (the index is built and searched on pooled
// threads), and how long until the results of a keystroke are listed and drawn; the palette hangs
// in a window of the application's size, as the shell shows it. SearchIndexBench tells how much of
// that is the index's. `typing` types a query a key every 120 ms, into the palette and, beside
// it, into the search as first built (one full-text query per list of missing words, a pooled
// search per key, none stopped).

#include "PreferenceStore.h"
#include "QtBenchmarkMain.h"
#include "ReferenceSearch.h"
#include "SearchPalette.h"
#include "SearchResultRow.h"
#include "SearchStore.h"
#include "ShellState.h"
#include "Typography.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <thread>
#include <time.h>

namespace {

using namespace tollin;

struct Palette {
    ShellState shell{false, std::nullopt};
    PreferenceStore preferences{std::make_unique<QSettings>()};
    // The window the palette hangs in, where the shell puts it: the window keeps its size while
    // the palette grows with its list, as on screen.
    QWidget window;
    SearchPalette palette{shell,
                          {[] { return SearchIndex(bench::fixture().store); },
                           [](const SearchResult::Destination&) { return false; },
                           [](const std::string&) -> ExperimentTree* { return nullptr; }},
                          preferences,
                          &window};

    Palette()
    {
        window.resize(1280, 800);
        palette.setGeometry((window.width() - SearchPalette::paletteWidth) / 2, 96,
                            SearchPalette::paletteWidth, palette.sizeHint().height());
        palette.hide();
        window.show();
    }

    // Until the results are listed and drawn: the person waits for the frame that shows them.
    void settle()
    {
        while (palette.isSearching())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        frame();
    }

    // The frame the event loop has waiting: the layouts the listing asked for, then the paint.
    static void frame()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

// The main thread's part of coming on screen, its first frame drawn; the index is built meanwhile.
void open(benchmark::State& state)
{
    bench::fixture();
    Palette p;
    for (auto _ : state) {
        p.palette.show();
        Palette::frame();
        state.PauseTiming();
        p.settle();
        p.palette.hide();
        state.ResumeTiming();
    }
}

// Coming on screen until the recent conversations are listed and drawn.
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
// until its results are listed and drawn, else only what the main thread spends at once.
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

constexpr int kKeyInterval = 120; // milliseconds between keys

// The main thread's processor time: what it spends, without the time it sleeps in the event loop.
double mainMilliseconds()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

// The most pooled threads busy at once while it lives, sampled every half millisecond.
class BusyThreads {
public:
    BusyThreads()
        : m_sampler([this] {
              while (!m_done) {
                  m_most =
                      std::max(m_most.load(), QThreadPool::globalInstance()->activeThreadCount());
                  std::this_thread::sleep_for(std::chrono::microseconds(500));
              }
          })
    {}
    ~BusyThreads()
    {
        m_done = true;
        m_sampler.join();
    }
    int most() const { return m_most; }

private:
    std::atomic<bool> m_done = false;
    std::atomic<int> m_most = 0;
    std::thread m_sampler;
};

// The search as first built, dispatched as the palette did before: a pooled search per key,
// every one run to its end, the latest one's results kept.
struct EveryKeySearched {
    std::shared_ptr<const SearchIndex> index =
        std::make_shared<const SearchIndex>(bench::fixture().store);
    std::uint64_t generation = 0;
    bool searching = false;
    std::size_t stale = 0;
    std::vector<SearchResult> results;
    // Searches running at once, counted where they run.
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> most = std::make_shared<std::atomic<int>>(0);

    void setQuery(const QString& query)
    {
        const std::uint64_t current = ++generation;
        searching = true;
        auto* watcher = new QFutureWatcher<std::vector<SearchResult>>;
        QObject::connect(watcher, &QFutureWatcherBase::finished, [this, watcher, current] {
            if (current == generation) {
                results = watcher->result();
                searching = false;
            } else {
                ++stale;
            }
            watcher->deleteLater();
        });
        watcher->setFuture(QtConcurrent::run(
            [index = index, text = query.toStdString(), running = running, most = most] {
                const int now = ++*running;
                for (int seen = most->load(); now > seen;)
                    most->compare_exchange_weak(seen, now);
                auto found = test::referenceSearch(*index, bench::fixture().store.get(), text);
                --*running;
                return found;
            }));
    }
};

// Types `text` a key every 120 ms and reports: the main thread's time per key (from the key to
// the next, results listed on the way included), the time from the last key until its results are
// listed and drawn, the most searches running at once (and the most threads of Qt's pool busy at
// once) and the searches that ran to their end for a query already replaced.
template <typename Target> void typeInto(benchmark::State& state, Target& target, const char* text)
{
    const QString full = QString::fromUtf8(text);
    double mostMain = 0;
    double totalMain = 0;
    double afterLastKey = 0;
    int mostBusy = 0;
    for (auto _ : state) {
        BusyThreads busy;
        QElapsedTimer clock;
        clock.start();
        for (qsizetype length = 1; length <= full.size(); ++length) {
            const double before = mainMilliseconds();
            target.setQuery(full.left(length));
            if (length < full.size()) {
                // Sleeps in the event loop until the next key, as a window does between keys.
                QEventLoop wait;
                QTimer::singleShot(std::max<qint64>(0, length * kKeyInterval - clock.elapsed()),
                                   &wait, &QEventLoop::quit);
                wait.exec();
            } else {
                const qint64 lastKey = clock.elapsed();
                while (target.isSearching())
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                Palette::frame();
                afterLastKey = static_cast<double>(clock.elapsed() - lastKey);
            }
            const double spent = mainMilliseconds() - before;
            mostMain = std::max(mostMain, spent);
            totalMain += spent;
        }
        mostBusy = busy.most();
        // Stale searches of the search as first built go on after the last key's results.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
    state.counters["after_last_key_ms"] = afterLastKey;
    state.counters["key_main_max_ms"] = mostMain;
    state.counters["key_main_mean_ms"] = totalMain / static_cast<double>(full.size());
    // Searches running at once, counted inside the search's own machinery, beside the busy
    // threads of Qt's shared pool, which other work of the process uses too.
    state.counters["searches_at_once_max"] = target.mostAtOnce();
    state.counters["pool_threads_busy_max"] = mostBusy;
    state.counters["stale_completed"] = static_cast<double>(target.stale());
    state.counters["results"] = static_cast<double>(target.results().size());
}

void typing(benchmark::State& state, const char* text)
{
    bench::fixture();
    Palette p;
    p.palette.show();
    p.settle();
    struct Target {
        Palette& p;
        void setQuery(const QString& query) { p.shell.setSearchQuery(query); }
        bool isSearching() const { return p.palette.isSearching(); }
        std::size_t stale() const { return p.palette.staleSearchesCompleted(); }
        const std::vector<SearchResult>& results() const { return p.palette.results(); }
        int mostAtOnce() const { return p.palette.mostSearchesAtOnce(); }
    } target{p};
    typeInto(state, target, text);
}

void typingAsFirstBuilt(benchmark::State& state, const char* text)
{
    bench::fixture();
    struct Target {
        EveryKeySearched s;
        void setQuery(const QString& query) { s.setQuery(query); }
        bool isSearching() const { return s.searching; }
        std::size_t stale() const { return s.stale; }
        const std::vector<SearchResult>& results() const { return s.results; }
        int mostAtOnce() const { return s.most->load(); }
    } target;
    typeInto(state, target, text);
}

} // namespace

// Each iteration waits for the pooled work even where it is not timed: a fixed count keeps the
// run short.
// Fitting one result's title to its row, as every row laid out after a keystroke does: a title
// of a sentence, and one of megabytes as an agent may write it.
void fitTitle(benchmark::State& state)
{
    QString title;
    while (title.size() < state.range(0))
        title += QStringLiteral("warmup_sweep ");
    title.truncate(state.range(0));
    const QFont font = systemFont(13);
    const auto highlight = SearchResultRow::highlights({{0, 6}}, 13, Qt::black);
    for (auto _ : state)
        benchmark::DoNotOptimize(SearchResultRow::fittedLine(480, title, highlight, font));
}

BENCHMARK(open)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(openUntilListed)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(fitTitle)->Unit(benchmark::kMillisecond)->Arg(300)->Arg(2'000'000);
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

BENCHMARK_CAPTURE(typing, one_word, "drop")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(typingAsFirstBuilt, one_word, "drop")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(typing, two_words, "cosine warmup")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(typingAsFirstBuilt, two_words, "cosine warmup")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// Words no title holds together: the palette shows messages, so what was said is searched.
BENCHMARK_CAPTURE(typing, said_only, "ablation resnet loss")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(typingAsFirstBuilt, said_only, "ablation resnet loss")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
