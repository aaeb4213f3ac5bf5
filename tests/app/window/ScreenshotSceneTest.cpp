/*
 * Stages the screenshot scenes on real application models and checks the state each one leaves
 * behind. A fixture seeds a database for the named scene, launches the models on it, publishes the
 * launch arguments and applies the scene; a table then pairs scene names and arguments with the
 * checks to run on the result. The arguments are process-wide state, so they are set before the
 * scene is applied and cleared when the fixture goes. Two further tests check the demo data
 * itself: the numbering of changed lines and the usage samples.
 */
#include "ScreenshotScene.h"

#include "ExperimentTree.h"
#include "Launch.h"
#include "LaunchArguments.h"
#include "Library.h"
#include "PaperFiles.h"
#include "PreferenceStore.h"
#include "ProjectStore.h"
#include "ScreenshotData.h"
#include "SessionModel.h"
#include "ShellState.h"
#include "TemporaryFolder.h"
#include "Workspace.h"

#include <QSettings>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace tollin {
namespace {

using test::ScopedEnvironment;
using test::TemporaryFolder;
namespace fs = std::filesystem;
using Case = Workspace::Screen::Case;

// The application's models on the seeded demo data of one scene, with a stand-in for
// tollin-tools beside them so that the projects have experiment trees.
struct SceneFixture {
    // Declared first and so destroyed last: the database, settings and tools in it outlive the
    // launch and the shell that are built on them.
    TemporaryFolder folder;
    TemporaryFolder runtime;
    // Holds the path of the folder above, so it has to be declared after it, and before the
    // launch, which then starts with the variable already set.
    ScopedEnvironment runtimeDirectory{"XDG_RUNTIME_DIR", runtime.path().c_str()};
    // Handed to the launch by pointer. Being declared before it, this outlives it; being a file in
    // the temporary folder, it keeps the user's own settings out of the test.
    QSettings legacy{QString::fromStdString((folder / "legacy.ini").string()),
                     QSettings::IniFormat};
    PreferenceStore preferences{std::make_unique<QSettings>(
        QString::fromStdString((folder / "preferences.ini").string()), QSettings::IniFormat)};
    // Left empty until the constructor body, since the launch can be made only once the database
    // is seeded and the tools are written.
    std::unique_ptr<Launch> launch;
    std::unique_ptr<ShellState> shell;

    // The steps depend on their order: seed the database, write the tools, launch, set the
    // arguments, then apply the scene to the launched workspace.
    SceneFixture(const std::string& scene, QStringList arguments)
    {
        ::chmod(runtime.path().c_str(), 0700);
        {
            // The inner block ends this store before the launch is given the same database file.
            ProjectStore store(folder / "tollin.sqlite");
            seedScreenshotData(store, scene);
        }
        const fs::path tools = folder / "bin" / "tollin-tools";
        // A script that does nothing and succeeds. It goes in the folder passed below as the
        // executable folder, and needs the execute permission set on the next line to be run.
        test::writeTestFile(tools, "#!/bin/sh\nexit 0\n");
        fs::permissions(tools, fs::perms::owner_all);
        LaunchSetup setup;
        setup.databaseURL = folder / "tollin.sqlite";
        setup.settingsURL = folder / "settings.toml";
        setup.preferences = &legacy;
        // Finds no secret under any name, so the outcome does not depend on what the machine
        // running the test has stored.
        setup.secrets = [](std::string_view) { return std::nullopt; };
        setup.executableFolder = folder / "bin";
        launch = Launch::make(setup);
        shell = std::make_unique<ShellState>(true, QString::fromStdString(scene));
        // The list stands for a whole command line, whose first entry is the program's name; the
        // scene's own options come after it.
        arguments.prepend("vandrel-tollin");
        // Must come before the scene is applied: the call below is not given the arguments, so
        // this is how a scene's options reach it.
        setLaunchArguments(arguments);
        applyScreenshotScene(workspace(), *shell, preferences, QString::fromStdString(scene));
    }
    ~SceneFixture()
    {
        // Leaves no scene's options behind for tests that run later in the same process.
        setLaunchArguments({});
        // A scene's trees read their changes on pooled threads, which start git with the
        // environment: the next scene's fixture must not change it under them.
        QThreadPool::globalInstance()->waitForDone();
    }

    Workspace& workspace() const { return launch->workspace(); }
    const Project& first() const { return workspace().projects().at(0); }
    std::string firstConversationID() const
    {
        return firstConversation(first(), workspace()).value().id;
    }
    // False on a screen that shows no conversation, such as home, where the id is null.
    bool showsFirstConversation() const
    {
        const std::string* shown = workspace().screen().conversationId();
        return shown && *shown == firstConversationID();
    }
    SessionModel& session() const
    {
        SessionModel* live = workspace().existingSession(firstConversationID());
        EXPECT_NE(live, nullptr);
        return *live;
    }
    ExperimentTree& tree() const { return *workspace().tree(first().id); }
    // Empty when no node is selected, so a check can tell "nothing selected" from a wrong
    // selection.
    std::optional<std::string> selectedSlug() const
    {
        const ExperimentTree::Node* node = tree().selectedNode();
        return node ? std::optional(node->experiment.slug) : std::nullopt;
    }
};

// What each scene sets on the workspace, the shell and the staged session.
TEST(ScreenshotScene, EachSceneSetsItsState)
{
    struct Scene {
        const char* name;
        QStringList arguments;
        // A failed ASSERT inside a check returns from that check only, so the remaining scenes
        // still run.
        std::function<void(const SceneFixture&)> check;
    };
    const Scene scenes[] = {
        {"home",
         {},
         [](const SceneFixture& f) { EXPECT_EQ(f.workspace().screen().is(), Case::home); }},
        {"create",
         {},
         [](const SceneFixture& f) {
             EXPECT_EQ(f.workspace().screen().is(), Case::home);
             EXPECT_TRUE(f.shell->showsCreateProject());
         }},
        {"search",
         {"--tollin-search-query", "eval"},
         [](const SceneFixture& f) {
             EXPECT_TRUE(f.showsFirstConversation());
             EXPECT_TRUE(f.shell->showsSearch());
             EXPECT_EQ(f.shell->searchQuery(), "eval");
         }},
        {"import",
         {},
         [](const SceneFixture& f) {
             EXPECT_TRUE(f.showsFirstConversation());
             const PastSessions& offered = f.workspace().importable().at(f.first().id);
             ASSERT_EQ(offered.sessions.size(), 12u);
             EXPECT_EQ(offered.sessions.front().sessionId, "past-1");
             EXPECT_EQ(offered.sessions.back().sessionId, "past-12");
             EXPECT_EQ(offered.harness.name, "Claude Code");
         }},
        {"experiments",
         {},
         [](const SceneFixture& f) {
             EXPECT_EQ(f.preferences.sidePanelTab(), "experiments");
             EXPECT_EQ(f.selectedSlug(), "cosine-warmup");
         }},
        {"lineage",
         {"--tollin-node", "No such title"},
         [](const SceneFixture& f) {
             EXPECT_TRUE(f.showsFirstConversation());
             // A title that matches no node leaves the selection empty; it does not fall back to a
             // node such as the one the run scene selects without arguments.
             EXPECT_EQ(f.selectedSlug(), std::nullopt);
         }},
        {"run",
         {},
         [](const SceneFixture& f) {
             EXPECT_EQ(f.selectedSlug(), "cosine-warmup");
             ASSERT_EQ(f.tree().usage().size(), 120u);
             EXPECT_EQ(f.tree().changes(), screenshotChanges());
             // Without --tollin-run-expanded the run pane stays closed. The option, as in the next
             // two cases, names the tab, and in the first of them the pane is checked to be up as
             // well.
             EXPECT_FALSE(f.shell->showsRunTail());
             EXPECT_EQ(f.shell->runTab(), RunTab::log);
         }},
        {"run",
         {"--tollin-node", "lr-5e-5", "--tollin-run-expanded", "changes",
          "--tollin-changes-reading"},
         [](const SceneFixture& f) {
             // The node has no run; its changes show as still being read.
             ASSERT_EQ(f.selectedSlug(), "lr-5e-5");
             EXPECT_EQ(f.tree().selectedNode()->latestRun(), nullptr);
             // No changes alone could also mean that reading them failed. Only together with the
             // absent failure on the next line does it mean they are still being read.
             EXPECT_EQ(f.tree().changes(), std::nullopt);
             EXPECT_EQ(f.tree().changesFailure(), std::nullopt);
             EXPECT_TRUE(f.shell->showsRunTail());
             EXPECT_EQ(f.shell->runTab(), RunTab::changes);
         }},
        {"run",
         {"--tollin-compare", "baseline", "--tollin-run-expanded", "telemetry"},
         [](const SceneFixture& f) {
             // The option names a node by its slug, but the tree keeps the id of the run compared
             // with, so the node is looked up here to get its latest run's id.
             const ExperimentTree::Node* baseline = nullptr;
             for (const auto& node : f.tree().nodes())
                 if (node.experiment.slug == "baseline")
                     baseline = &node;
             ASSERT_TRUE(baseline && baseline->latestRun());
             EXPECT_EQ(f.tree().comparing(), baseline->latestRun()->id);
             EXPECT_EQ(f.shell->runTab(), RunTab::telemetry);
         }},
        {"files",
         {},
         [](const SceneFixture& f) { EXPECT_EQ(f.preferences.sidePanelTab(), "files"); }},
        {"settings",
         {},
         [](const SceneFixture& f) {
             EXPECT_TRUE(f.shell->showsSettings());
             EXPECT_EQ(f.shell->settingsPane(), SettingsPane{});
             EXPECT_EQ(f.shell->settingsQuery(), "");
         }},
        {"settings",
         {"--tollin-settings-pane", "agents", "--tollin-settings-query", "key"},
         [](const SceneFixture& f) {
             EXPECT_EQ(f.shell->settingsPane().kind, SettingsPane::Kind::agents);
             EXPECT_EQ(f.shell->settingsQuery(), "key");
         }},
        {"settings-project",
         {},
         [](const SceneFixture& f) {
             EXPECT_TRUE(f.shell->showsSettings());
             EXPECT_EQ(f.shell->settingsPane(),
                       SettingsPane::project(QString::fromStdString(f.first().id)));
         }},
        {"library",
         {"--tollin-library-project", "nobody"},
         [](const SceneFixture& f) {
             EXPECT_EQ(f.workspace().screen().is(), Case::library);
             // A project name that matches nothing sets no project, and the three papers are still
             // listed.
             EXPECT_EQ(f.workspace().library().project(), std::nullopt);
             EXPECT_EQ(f.workspace().library().papers().size(), 3u);
         }},
        {"paper",
         {},
         [](const SceneFixture& f) {
             ASSERT_EQ(f.workspace().screen().is(), Case::paper);
             EXPECT_EQ(*f.workspace().screen().paperShown(),
                       f.workspace().library().papers().front());
             // The paper is kept already, so the scene never downloads.
             const auto kept = f.workspace().library().files().localFile(
                 f.workspace().library().papers().front());
             ASSERT_TRUE(kept.has_value());
             EXPECT_TRUE(PaperFiles::looksLikePDF(*kept));
         }},
        {"sidebar-collapsed",
         {},
         [](const SceneFixture& f) {
             EXPECT_TRUE(f.showsFirstConversation());
             EXPECT_FALSE(f.shell->sidebarVisible());
         }},
        {"long",
         {},
         [](const SceneFixture& f) {
             EXPECT_EQ(f.session().transcript().items().size(), 200u);
             EXPECT_TRUE(f.session().followsTail());
         }},
        {"search-open",
         {"--tollin-search-query", "tokenizer volume"},
         [](const SceneFixture& f) {
             // The message is shown and kept revealed over the generated transcript.
             EXPECT_TRUE(f.showsFirstConversation());
             EXPECT_EQ(f.session().transcript().items().size(), 200u);
             ASSERT_TRUE(f.session().reveal().has_value());
             EXPECT_FALSE(f.session().reveal()->words.empty());
             // Revealing a found message stops the view following the end of the transcript,
             // unlike the long scene, which has as many items and does follow it.
             EXPECT_FALSE(f.session().followsTail());
         }},
        {"search-open",
         {"--tollin-search-query", "zzzz-no-such-words"},
         [](const SceneFixture& f) {
             // No message matches: the screen stays where it was.
             EXPECT_EQ(f.workspace().screen().is(), Case::home);
         }},
        {"questions",
         {},
         [](const SceneFixture& f) {
             ASSERT_TRUE(f.session().questions().has_value());
             EXPECT_EQ(f.session().questions()->questions.size(), 3u);
             EXPECT_EQ(f.session().questions()->conversationID, f.firstConversationID());
         }},
        {"composer",
         {"--tollin-composer", "steer"},
         [](const SceneFixture& f) {
             EXPECT_EQ(f.session().commands().size(), 6u);
             EXPECT_EQ(f.session().folders(), screenshotFolders(1));
             EXPECT_TRUE(f.session().pending().empty());
             // The composer cases differ here: "steer" has the agent working and nothing pending,
             // "queued" has messages pending and does not steer, and no option leaves the session
             // idle.
             EXPECT_TRUE(f.session().steers());
             EXPECT_TRUE(f.session().isWorking());
         }},
        {"composer",
         {"--tollin-composer", "queued"},
         [](const SceneFixture& f) {
             EXPECT_EQ(f.session().pending(), screenshotQueuedMessages());
             EXPECT_FALSE(f.session().steers());
         }},
        {"composer",
         {},
         [](const SceneFixture& f) {
             EXPECT_TRUE(f.session().pending().empty());
             EXPECT_FALSE(f.session().isWorking());
         }},
        {"no-such-scene",
         {},
         [](const SceneFixture& f) {
             EXPECT_TRUE(f.showsFirstConversation());
             // An unknown scene name falls back to the first conversation with a short transcript
             // of 7 items, not the 200 of the long scene.
             EXPECT_EQ(f.session().transcript().items().size(), 7u);
             ASSERT_EQ(f.session().configOptions().size(), 3u);
             EXPECT_EQ(f.session().configOptions()[2].id, "effort");
             EXPECT_FALSE(f.shell->showsSearch());
             EXPECT_TRUE(f.shell->sidebarVisible());
         }},
    };
    for (const Scene& scene : scenes) {
        // Names repeat in the table ("run" is there three times), so the trace needs the arguments
        // to tell which case failed.
        SCOPED_TRACE(std::string(scene.name) + " " + scene.arguments.join(' ').toStdString());
        // Built anew for each case and destroyed before the next, so no case sees the selection,
        // panes or database of another.
        SceneFixture f(scene.name, scene.arguments);
        // Unlike an ASSERT inside a check, a failure here ends the whole test, leaving the later
        // scenes unchecked.
        ASSERT_TRUE(f.launch->isReady());
        scene.check(f);
    }
}

// The line numbers of the demo changes follow the hunks' counters.
TEST(ScreenshotScene, DemoChangesAreNumberedByTheirHunks)
{
    const Changes& changes = screenshotChanges();
    ASSERT_EQ(changes.files.size(), 3u);
    const Changes::Hunk& second = changes.files[1].hunks.at(1);
    ASSERT_EQ(second.lines.size(), 5u);
    // A removed line advances only the old counter, an added one only the new, an unchanged one
    // both. From old 89 and new 92, the unchanged line at index 3 takes 90 and 93, which gives 91
    // and 94 at index 4. One removal and one addition cancel out, so the offset stays 3.
    EXPECT_EQ(second.lines[1].old, 89); // removed: old only
    EXPECT_EQ(second.lines[1].new_, std::nullopt);
    EXPECT_EQ(second.lines[2].new_, 92); // added: new only
    EXPECT_EQ(second.lines[2].old, std::nullopt);
    EXPECT_EQ(second.lines[4].old, 91);
    EXPECT_EQ(second.lines[4].new_, 94);
    EXPECT_EQ(changes.added(), 7);
    EXPECT_EQ(changes.removed(), 2);
}

// With 1000 as the present, sample 0 lies at 880 and sample 119 at 999: 119 steps of one second,
// the last ending one second before the present.
TEST(ScreenshotScene, UsageSamplesFollowTheirFormulas)
{
    const auto first = usageSample(0, 1000);
    EXPECT_DOUBLE_EQ(first.at, 880);
    EXPECT_DOUBLE_EQ(first.cores, 3.1);
    // The product is not whole (1288490188.8), and the cast drops the fraction, so the sample has
    // to be truncated in the same way, not rounded, to be equal.
    EXPECT_EQ(first.memory, static_cast<std::uint64_t>(1.2 * 1024 * 1024 * 1024));
    EXPECT_EQ(usageSample(119, 1000).memory, static_cast<std::uint64_t>(6.4 * 1024 * 1024 * 1024));
    EXPECT_DOUBLE_EQ(*usageSample(36, 1000).gpu, 0.12);
    EXPECT_DOUBLE_EQ(usageSample(119, 1000).at, 999);
}

} // namespace
} // namespace tollin
