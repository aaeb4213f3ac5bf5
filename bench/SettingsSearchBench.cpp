// The settings page answering a keystroke in its search: every pane's rows made from the
// catalogue, each matched ignoring case and accents, the page's column laid out again and
// painted (what the person waits for). Over a workspace of 20 projects, so that project panes
// count too.

#include "PreferenceStore.h"
#include "QtBenchmarkMain.h"
#include "SettingsPage.h"
#include "SettingsStore.h"
#include "ShellState.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

using namespace tollin;

void keystroke(benchmark::State& state)
{
    QTemporaryDir folder;
    const std::filesystem::path root = folder.path().toStdString();
    auto store = std::make_shared<ProjectStore>(root / "db.sqlite");
    for (int i = 0; i < 20; ++i)
        store->createProject("project " + std::to_string(i), {"/src/project-" + std::to_string(i)});
    Workspace workspace(
        store, Harness::all(), Harness::claudeCode(),
        [](OutcomeHandler<std::map<std::string, std::string>> done) {
            done(Outcome<std::map<std::string, std::string>>::success({}));
        },
        false, std::nullopt, root / "Runs", root / "New", nullptr);
    SettingsStore settings(root / "settings.toml", [] { return QStringList(); });
    settings.writeSettingsFile(TollinSettings());
    settings.reload();
    ShellState shell(true, std::nullopt);
    // The token's row keeps its account name here rather than in the person's preferences.
    PreferenceStore preferences(std::make_unique<QSettings>(
        QString::fromStdString((root / "preferences.ini").string()), QSettings::IniFormat));
    SettingControlHooks hooks;
    hooks.preferences = &preferences;
    SettingsPage page(workspace, shell, settings, hooks);
    page.resize(1000, 800);
    page.show();
    QCoreApplication::processEvents();

    // Alternating queries, each a keystroke: one that matches many rows, one that matches few.
    const QString queries[] = {QStringLiteral("re"), QStringLiteral("rem")};
    size_t next = 0;
    for (auto _ : state) {
        shell.setSettingsQuery(queries[next++ % 2]);
        QCoreApplication::sendPostedEvents(); // the column's layout, then the painted frame
    }
    state.counters["shown"] = double(page.shownItems().size());
    workspace.closeAll();
}

BENCHMARK(keystroke)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQtBenchmarks(argc, argv);
}
