#include "Launch.h"

#include "Alerts.h"
#include "Appearance.h"
#include "LaunchArguments.h"
#include "MainWindow.h"
#include "ProjectStore.h"
#include "RootView.h"
#include "SettingsApplication.h"
#include "SettingsStore.h"
#include "TemporaryFolder.h"
#include "Workspace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tollin {
namespace {

using test::TemporaryFolder;

namespace fs = std::filesystem;

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void execute(const fs::path& database, const char* sql)
{
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &connection), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(connection, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(connection);
}

struct LaunchFixture {
    TemporaryFolder folder;
    fs::path database = folder / "tollin.sqlite";
    fs::path settings = folder / "settings.toml";
    QSettings preferences{QString::fromStdString((folder / "preferences.ini").string()),
                          QSettings::IniFormat};

    std::unique_ptr<Launch> launch()
    {
        LaunchSetup setup;
        setup.databaseURL = database;
        setup.settingsURL = settings;
        setup.preferences = &preferences;
        setup.secrets = [](std::string_view) { return std::nullopt; };
        return Launch::make(setup);
    }
};

// The four ways a start can go, as the person meets them.
TEST(Launch, OutcomesOfOpeningTheDatabase)
{
    struct Case {
        const char* name;
        std::function<void(LaunchFixture&)> prepare;
        bool ready;
        QString message;
        bool adviceNamesPath;
        bool settingsWritten;
        bool movedAside;
    };
    const Case cases[] = {
        {"newer build",
         [](LaunchFixture& f) {
             { ProjectStore store(f.database); }
             execute(f.database, "INSERT INTO applied_migration (identifier) VALUES ('v999')");
         },
         false, "Your projects were last opened by a newer Vandrel Tollin.", false, false, false},
        {"folder at the path", [](LaunchFixture& f) { fs::create_directories(f.database); }, false,
         "Vandrel Tollin could not open its database.", true, false, false},
        {"garbage file",
         [](LaunchFixture& f) { std::ofstream(f.database) << std::string(4096, 'x'); },
         true,
         {},
         false,
         true,
         true},
        // SQLite would take the empty file for a new database and delete the log.
        {"emptied file beside a crash's log",
         [](LaunchFixture& f) {
             std::ofstream(f.database).flush();
             std::ofstream(f.database.string() + "-wal") << std::string(4096, 'l');
         },
         true,
         {},
         false,
         true,
         true},
        {"first start", [](LaunchFixture&) {}, true, {}, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchFixture f;
        c.prepare(f);
        auto launch = f.launch();
        ASSERT_EQ(launch->isReady(), c.ready);
        EXPECT_EQ(fs::exists(f.settings), c.settingsWritten);
        if (!c.ready) {
            EXPECT_EQ(launch->failure()->message, c.message);
            if (c.adviceNamesPath)
                EXPECT_TRUE(launch->failure()->advice.startsWith(
                    QString::fromStdString(f.database.string()) + ": "))
                    << launch->failure()->advice.toStdString();
            else
                EXPECT_EQ(launch->failure()->advice,
                          "Update Vandrel Tollin, then open it again. Your projects are untouched.");
            continue;
        }
        EXPECT_EQ(launch->movedAside().has_value(), c.movedAside);
        if (c.movedAside && launch->movedAside()) {
            EXPECT_TRUE(fs::exists(*launch->movedAside()));
        }
    }
}

TEST(Launch, SecondStartWritesNoSettings)
{
    LaunchFixture f;
    f.preferences.setValue("defaultHarness", "Codex");
    f.preferences.setValue("appearance", "Dark");
    { auto first = f.launch(); ASSERT_TRUE(first->isReady()); }
    const std::string written = contents(f.settings);
    EXPECT_NE(written.find("\"Codex\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"dark\""), std::string::npos) << written;
    // Broken by hand: the next start leaves it for the person to mend.
    std::ofstream(f.settings, std::ios::app) << "\n[broken\n";
    const std::string broken = contents(f.settings);
    auto second = f.launch();
    ASSERT_TRUE(second->isReady());
    EXPECT_EQ(contents(f.settings), broken);
    EXPECT_TRUE(second->settings().problem().has_value());
}

// A settings file kept elsewhere behind a link made before the first start (a dotfiles folder),
// whose file is not there yet: the first start writes the settings it starts with behind the link,
// as it does where there is no file at all, and the link stays.
TEST(Launch, AFirstStartWritesItsSettingsBehindALinkToNoFile)
{
    LaunchFixture f;
    f.preferences.setValue("defaultHarness", "Codex");
    f.preferences.setValue("appearance", "Dark");
    const fs::path target = f.folder / "dotfiles" / "settings.toml";
    fs::create_directories(target.parent_path());
    fs::create_symlink(target, f.settings);
    auto launch = f.launch();
    ASSERT_TRUE(launch->isReady());
    EXPECT_TRUE(fs::is_symlink(f.settings));
    EXPECT_EQ(launch->settings().settings().defaultAgent, "Codex");
    EXPECT_EQ(launch->settings().settings().theme, TollinSettings::Theme::dark);
    EXPECT_EQ(TollinSettings::contentsOf(target), launch->settings().settings());
}

// The default agent edited by hand: the workspace follows the file, as the application applies it
// after each reading, and the file keeps the line as the person wrote it. A name that is no agent
// (the wrong case, one this version lacks) leaves Claude Code in force and stays in the file with
// its warning; it is not replaced by "Claude Code" under the person's hands.
TEST(Launch, TheDefaultAgentEditedByHandStaysAsWritten)
{
    struct Case {
        const char* line;
        const Harness& inForce;
        bool warned;
    };
    const Case cases[] = {
        {"default = 'OpenCode'   # mine", Harness::openCode(), false},
        {"default = \"codex\" # mine", Harness::claudeCode(), true},
        {"default = \"Gemini\"", Harness::claudeCode(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LaunchFixture f;
        auto launch = f.launch();
        ASSERT_TRUE(launch->isReady());
        Workspace& workspace = launch->workspace();
        SettingsStore& settings = launch->settings();
        // What the application does after every reading of the file.
        WorkspaceSettingsHooks hooks;
        hooks.setStartsInAuto = [&workspace](bool value) { workspace.setStartsInAuto(value); };
        hooks.setLogsAgentTraffic = [&workspace](bool value) {
            workspace.setLogsAgentTraffic(value);
        };
        hooks.harnesses = [&workspace] { return workspace.harnesses(); };
        hooks.defaultHarness = [&workspace] { return workspace.defaultHarness(); };
        hooks.setDefaultHarness = [&workspace](const Harness& harness) {
            workspace.setDefaultHarness(harness);
        };
        Appearance appearance(QDBusConnection(QStringLiteral("no bus")), [](bool) {});

        // Chosen in a conversation's agent menu, which writes it to the file.
        workspace.setDefaultHarness(Harness::codex());
        ASSERT_EQ(settings.settings().defaultAgent, "Codex");

        const std::string edited = "[agents]\n" + std::string(c.line) + "\n";
        std::ofstream(f.settings, std::ios::trunc) << edited;
        settings.reload();
        applySettings(settings.settings(), hooks, appearance);

        EXPECT_EQ(workspace.defaultHarness(), c.inForce);
        EXPECT_EQ(contents(f.settings), edited);
        settings.reload();
        EXPECT_EQ(std::count_if(settings.warnings().begin(), settings.warnings().end(),
                                [](const std::string& warning) {
                                    return warning.starts_with("agents.default must be ");
                                }),
                  c.warned ? 1 : 0);
    }
}

// The alerts come from the root view once the window shows; the failure's only button quits.
// In the screenshot mode the launch seeds the empty database, and the demo runs in flight stay
// alive (their supervisor locks held, so the lab does not fail them) until the launch is gone.
TEST(Launch, ScreenshotModeSeedsAndHoldsTheDemoRuns)
{
    LaunchFixture f;
    TemporaryFolder runtime;
    ::chmod(runtime.path().c_str(), 0700);
    test::ScopedEnvironment runtimeDirectory("XDG_RUNTIME_DIR", runtime.path().c_str());
    test::ScopedEnvironment mode("TOLLIN_DATABASE_PATH", f.database.c_str());
    setLaunchArguments({"vandrel-tollin", "--tollin-screen", "home"});
    auto lockable = [](const tollin::Run& run) {
        const int fd = ::open((run.directory / "supervisor.lock").c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    };
    std::vector<tollin::Run> active;
    {
        auto launch = f.launch();
        ASSERT_TRUE(launch->isReady());
        EXPECT_EQ(launch->store()->projects().size(), 2u);
        active = launch->store()->activeRuns();
        ASSERT_FALSE(active.empty());
        for (const tollin::Run& run : active)
            EXPECT_FALSE(lockable(run)) << run.directory;
    }
    for (const tollin::Run& run : active)
        EXPECT_TRUE(lockable(run)) << run.directory;
    setLaunchArguments({});
}

// A click on a notification brings the window back from the task bar as it was left there.
TEST(MainWindow, ANotificationClickBringsTheWindowBackAsItWas)
{
    LaunchFixture f;
    auto launch = f.launch();
    const AlertsHooks hooks = workspaceAlertsHooks(launch->workspace(), launch->settings());
    for (const bool maximized : {false, true}) {
        SCOPED_TRACE(maximized ? "maximized" : "normal");
        MainWindow window(new RootView(*launch, nullptr, {}), nullptr, [] {});
        if (maximized)
            window.showMaximized();
        else
            window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.showMinimized();
        QApplication::processEvents();
        ASSERT_TRUE(window.isMinimized());
        hooks.activateApplication();
        QApplication::processEvents();
        EXPECT_FALSE(window.isMinimized());
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.isMaximized(), maximized);
    }
}

// 960 by 600 is the root view's least size; the window adds its menu bar to that.
TEST(MainWindow, LeastSizeLeavesTheRootViewItsOwn)
{
    LaunchFixture f;
    auto launch = f.launch();
    auto* root = new RootView(*launch, nullptr, {});
    MainWindow window(root, nullptr, [] {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int bar = window.menuBar()->isNativeMenuBar() ? 0 : window.menuBar()->height();
    EXPECT_EQ(window.minimumSizeHint(), QSize(960, 600 + bar));
    window.resize(960, 600);
    QApplication::processEvents();
    EXPECT_EQ(root->size(), QSize(960, 600));
    EXPECT_EQ(window.size(), QSize(960, 600 + bar));
}

// Content wider than 960 (a side panel dragged to its widest beside a wide sidebar) holds the
// window at its width instead of running off the window's right edge.
TEST(MainWindow, LeastSizeFollowsWiderContent)
{
    LaunchFixture f;
    auto launch = f.launch();
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    auto* sidebar = new QWidget;
    sidebar->setFixedWidth(400);
    auto* panel = new QWidget;
    panel->setFixedWidth(560);
    auto* column = new QWidget;
    column->setMinimumWidth(100);
    row->addWidget(sidebar);
    row->addWidget(column, 1);
    row->addWidget(panel);
    row->setSpacing(0);
    auto* root = new RootView(*launch, content, {});
    MainWindow window(root, nullptr, [] {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.resize(960, 600);
    QApplication::processEvents();
    EXPECT_EQ(root->width(), 1060);
    EXPECT_EQ(panel->geometry().right(), root->width() - 1);

    // Narrower content again: back to the least size of the root view's own.
    panel->setFixedWidth(260);
    // The new least size climbs through a layout request at each level.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        window.resize(960, 600);
        QApplication::processEvents();
        return root->width() == 960;
    }));
}

TEST(RootView, ShowsTheAlertOfTheLaunch)
{
    struct Case {
        const char* name;
        std::function<void(LaunchFixture&)> prepare;
        QString text;
        QString button;
        bool quits;
    };
    const Case cases[] = {
        {"failure", [](LaunchFixture& f) { fs::create_directories(f.database); },
         "Vandrel Tollin could not open its database.", "Quit", true},
        {"moved aside",
         [](LaunchFixture& f) { std::ofstream(f.database) << std::string(4096, 'x'); },
         "Vandrel Tollin could not read its database, so it started a new one.", "OK", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchFixture f;
        c.prepare(f);
        auto launch = f.launch();
        int quits = 0;
        QWidget window;
        auto* root = new RootView(*launch, nullptr, {[&] { ++quits; }, {}, {}, {}}, &window);
        window.resize(960, 600);
        window.show();
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            alert = window.findChild<QMessageBox*>();
            return alert && alert->isVisible();
        }));
        EXPECT_TRUE(root->hasAppeared());
        EXPECT_EQ(alert->text(), c.text);
        if (!c.quits) {
            EXPECT_EQ(alert->informativeText(),
                      "The old one is kept at " +
                          QString::fromStdString(launch->movedAside()->string()) + ".");
        }
        ASSERT_EQ(alert->buttons().size(), 1);
        EXPECT_EQ(alert->buttons().front()->text(), c.button);
        alert->buttons().front()->click();
        EXPECT_EQ(quits, c.quits ? 1 : 0);
    }
}

} // namespace
} // namespace tollin
