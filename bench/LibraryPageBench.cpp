// The library page over a library of 10,000 saved papers: how long the main thread takes from a
// reload's answer to the first frame that shows it, and what an unchanged reload costs the main
// thread (nothing redrawn).

#include "LibraryView.h"
#include "Motion.h"
#include "PreferenceStore.h"
#include "QtBenchmarkMain.h"
#include "Workspace.h"
#include "ZipfWords.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

namespace tollin {
namespace {

namespace fs = std::filesystem;

double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

Paper randomPaper(std::mt19937& random, int index)
{
    static ZipfWords words;
    auto text = [&](int count) {
        std::string text;
        for (int n = 0; n < count; ++n)
            text.append(n ? " " : "").append(words.next(random));
        return text;
    };
    Paper paper;
    paper.id = "W" + std::to_string(1000000 + index);
    paper.title = text(6 + index % 14);
    for (int a = 0; a < 1 + index % 5; ++a)
        paper.authors.push_back(text(2));
    paper.year = 1990 + index % 35;
    if (index % 3)
        paper.venue = text(4);
    paper.citations = index * 7 % 50000;
    paper.url = "https://openalex.org/" + paper.id;
    if (index % 2)
        paper.pdfURL = "https://arxiv.org/pdf/" + std::to_string(index);
    if (index % 4)
        paper.abstract = text(40 + index % 200);
    return paper;
}

// A store of `papers` saved papers (every tenth also in the project, every fiftieth cited), its
// workspace and the page over it at the window's usual size.
struct LargeLibrary {
    fs::path folder = fs::temp_directory_path() / "tollin-library-page-bench";
    std::shared_ptr<ProjectStore> store;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<PreferenceStore> preferences;
    std::unique_ptr<LibraryView> view;
    Paper extra;

    // The saved papers go in once per size (a transaction each takes a while) and are copied for
    // every benchmark.
    static fs::path filled(int papers)
    {
        const fs::path file = fs::temp_directory_path() /
                              ("tollin-library-page-bench-" + std::to_string(papers) + ".sqlite");
        const fs::path done = file.string() + ".done";
        if (fs::exists(done))
            return file;
        for (const char* end : {"", "-wal", "-shm"})
            fs::remove(file.string() + end);
        {
            ProjectStore store(file);
            const Project project = store.createProject("Vision", {"/src/vision"});
            std::mt19937 random(7);
            for (int i = 0; i < papers; ++i)
                store.savePaper(randomPaper(random, i),
                                i % 10 ? std::nullopt : std::optional(project.id));
        }
        // Closed: everything is in the main file.
        std::ofstream(done.string()) << "filled\n";
        return file;
    }

    explicit LargeLibrary(int papers)
    {
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path source = filled(papers);
        fs::copy_file(source, folder / "db.sqlite");
        if (fs::exists(source.string() + "-wal"))
            fs::copy_file(source.string() + "-wal", folder / "db.sqlite-wal");
        store = std::make_shared<ProjectStore>(folder / "db.sqlite");
        std::mt19937 random(8);
        extra = randomPaper(random, papers);
        workspace = std::make_unique<Workspace>(
            store, Harness::all(), Harness::claudeCode(),
            [](OutcomeHandler<std::map<std::string, std::string>> done) {
                done(Outcome<std::map<std::string, std::string>>::success({}));
            },
            false, std::nullopt, folder / "Runs", folder / "New", nullptr);
        preferences = std::make_unique<PreferenceStore>(std::make_unique<QSettings>(
            QString::fromStdString((folder / "preferences.ini").string()), QSettings::IniFormat));
        // The field's blinking cursor would redraw the list's top now and then.
        QApplication::setCursorFlashTime(0);
        view = std::make_unique<LibraryView>(*workspace, *preferences);
        view->resize(1040, 760);
        view->show();
        waitForReload();
    }
    ~LargeLibrary()
    {
        view.reset();
        workspace.reset();
        fs::remove_all(folder);
    }

    Library& library() { return workspace->library(); }

    // Runs the event loop (the main thread sleeping in it) until the reload asked for lands.
    void waitForReload()
    {
        QEventLoop loop;
        QObject::connect(&library(), &Library::reloaded, &loop, &QEventLoop::quit);
        if (library().isReloading())
            loop.exec();
        QCoreApplication::processEvents();
    }
};

// A paper saved or removed by another connection, then a reload: from the moment its answer is
// taken in on the main thread to the end of the first frame painted after it.
void changedReloadToFrame(benchmark::State& state)
{
    Motion::shared().setFrozen(true);
    LargeLibrary large(static_cast<int>(state.range(0)));
    ProjectStore other(large.folder / "db.sqlite");
    bool saved = false;
    for (auto _ : state) {
        if (saved)
            other.removePaper(large.extra.id, std::nullopt);
        else
            other.savePaper(large.extra, std::nullopt);
        saved = !saved;
        QElapsedTimer clock;
        QMetaObject::Connection landed = QObject::connect(
            &large.library(), &Library::allChanged, [&] { clock.start(); });
        // Counted from before the ask: the frame may well be painted while the answer lands.
        const std::int64_t paints = large.view->list()->paints();
        large.library().reload();
        large.waitForReload();
        while (large.view->list()->paints() == paints)
            QCoreApplication::processEvents();
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        QObject::disconnect(landed);
    }
    state.counters["rows"] = static_cast<double>(large.view->list()->rows().size());
    Motion::shared().setFrozen(false);
}
BENCHMARK(changedReloadToFrame)->Arg(10000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Building the rows of the whole library again and drawing those in sight.
void buildRows(benchmark::State& state)
{
    Motion::shared().setFrozen(true);
    LargeLibrary large(static_cast<int>(state.range(0)));
    double building = 0, drawing = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        large.view->list()->build();
        building += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        QCoreApplication::processEvents();
        drawing += static_cast<double>(clock.nsecsElapsed()) / 1e6;
    }
    state.counters["buildMs"] = building / static_cast<double>(state.iterations());
    state.counters["drawMs"] = drawing / static_cast<double>(state.iterations());
    Motion::shared().setFrozen(false);
}
BENCHMARK(buildRows)->Arg(10000)->Unit(benchmark::kMillisecond);

// A reload that finds nothing new: the main thread's own time for the ask and the answer, and
// how many builds and paints it caused (none).
void unchangedReload(benchmark::State& state)
{
    LargeLibrary large(static_cast<int>(state.range(0)));
    const int builds = large.view->list()->builds();
    const std::int64_t paints = large.view->list()->paints();
    std::int64_t reloads = 0;
    for (auto _ : state) {
        const double start = threadMilliseconds();
        large.library().reload();
        large.waitForReload();
        state.SetIterationTime((threadMilliseconds() - start) / 1e3);
        ++reloads;
    }
    state.counters["builds"] = large.view->list()->builds() - builds;
    state.counters["paints"] = static_cast<double>(large.view->list()->paints() - paints);
    state.counters["reloads"] = static_cast<double>(reloads);
}
BENCHMARK(unchangedReload)->Arg(10000)->Iterations(40)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tollin

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
