// The code-font menu of the settings pages, from the click to its list drawn on screen: every
// item is made when the list opens and set in its own family, so the cost grows with the number
// of families. Measured with every fixed-pitch family of this computer, and with 300 families
// from an injected list, which this computer lacks and draws in the fallback font. In the
// sanitizer build, run it with ASAN_OPTIONS=quarantine_size_mb=0:max_malloc_fill_size=0: the
// quarantine otherwise turns every popup's fresh allocations into page faults.

#include "CodeFontChoice.h"
#include "QtBenchmarkMain.h"
#include "SettingsStore.h"

#include <QDir>
#include <QMenu>
#include <QTemporaryDir>

namespace {

using namespace tollin;

void openMenu(benchmark::State& state, SettingsStore::FamilyList families)
{
    QTemporaryDir folder;
    SettingsStore store(std::filesystem::path(folder.filePath("settings.toml").toStdString()),
                        std::move(families));
    store.writeSettingsFile(TollinSettings());
    store.reload();
    CodeFontChoice choice(store);
    choice.show();
    state.counters["families"] = double(store.monospacedFamilies().size());
    for (auto _ : state) {
        QMenu* list = choice.list();
        list->popup(choice.mapToGlobal(QPoint(0, choice.height())));
        // Until the list has been laid out and drawn once.
        list->repaint();
        QCoreApplication::processEvents();
        state.PauseTiming();
        state.counters["height"] = list->height();
        list->hide();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void installedFamilies(benchmark::State& state)
{
    openMenu(state, &SettingsStore::installedMonospacedFamilies);
}

void injectedFamilies(benchmark::State& state)
{
    openMenu(state, [] {
        QStringList families;
        for (int i = 0; i < 300; ++i)
            families << QStringLiteral("Injected Mono %1").arg(i, 3, 10, QLatin1Char('0'));
        return families;
    });
}

// Only making the 300 items, without showing them.
void injectedFamiliesItemsOnly(benchmark::State& state)
{
    QTemporaryDir folder;
    SettingsStore store(std::filesystem::path(folder.filePath("settings.toml").toStdString()),
                        [] {
                            QStringList families;
                            for (int i = 0; i < 300; ++i)
                                families << QStringLiteral("Injected Mono %1").arg(i);
                            return families;
                        });
    CodeFontChoice choice(store);
    for (auto _ : state)
        benchmark::DoNotOptimize(choice.items().size());
}

BENCHMARK(injectedFamiliesItemsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(installedFamilies)->Unit(benchmark::kMillisecond);
BENCHMARK(injectedFamilies)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
