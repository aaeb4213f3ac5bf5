#pragma once

#include "PreferenceStore.h"
#include "SettingControl.h"
#include "SettingsStore.h"
#include "ShellState.h"
#include "TemporaryFolder.h"
#include "Workspace.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace tollin::test {

// A settings file with its store, a workspace over a store of projects, the window's state, and
// hooks that record what the settings ask of the desktop.
struct SettingsFixture {
    TemporaryFolder folder;
    std::filesystem::path url = folder / "settings.toml";
    SettingsStore store{url, [] { return QStringList{"JetBrains Mono", "DejaVu Sans Mono"}; }};
    std::shared_ptr<ProjectStore> projects = std::make_shared<ProjectStore>(folder / "db.sqlite");
    Project project = projects->createProject("vision", {"/src/vision"});
    std::unique_ptr<Workspace> workspace;
    ShellState shell{true, std::nullopt};
    PreferenceStore preferences{std::make_unique<QSettings>(
        QString::fromStdString((folder / "preferences.ini").string()), QSettings::IniFormat)};

    std::vector<std::filesystem::path> chosenFolders;
    std::vector<std::filesystem::path> revealed;
    std::vector<std::filesystem::path> opened;
    std::vector<std::string> played;
    std::vector<QStringList> alerts;
    std::vector<std::string> removed;
    int environmentReloads = 0;
    std::function<void()> resetOnboarding;

    SettingsFixture()
    {
        // The keyring rows ask the keyring when they are made. Outside with-keyring (its private
        // bus sets TOLLIN_KEYRING_BUS) no bus answers, so no test reads the person's keyring or
        // brings up its unlock prompt.
        if (!qEnvironmentVariableIsSet("TOLLIN_KEYRING_BUS"))
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tollin-no-bus");
        store.setAgents({"Claude Code", "Codex", "OpenCode"});
        store.writeSettingsFile(TollinSettings());
        store.reload();
        workspace = std::make_unique<Workspace>(
            projects, Harness::all(), Harness::claudeCode(),
            [](OutcomeHandler<std::map<std::string, std::string>> done) {
                done(Outcome<std::map<std::string, std::string>>::success({}));
            },
            false, std::nullopt, folder / "Runs", folder / "New", nullptr);
    }
    ~SettingsFixture() { workspace->closeAll(); }

    SettingControlHooks hooks()
    {
        SettingControlHooks hooks;
        hooks.remove = [this](const Project& p) { removed.push_back(p.id); };
        hooks.resetOnboarding = [this] {
            if (resetOnboarding)
                resetOnboarding();
        };
        hooks.chooseFolders = [this](QWidget*) { return chosenFolders; };
        hooks.reveal = [this](const std::filesystem::path& item) { revealed.push_back(item); };
        hooks.openFile = [this](const std::filesystem::path& file) { opened.push_back(file); };
        hooks.reloadEnvironment = [this] { ++environmentReloads; };
        hooks.playSound = [this](const std::string& name) { played.push_back(name); };
        hooks.alert = [this](QWidget*, const QString& message, const QString& details) {
            alerts.push_back({message, details});
        };
        hooks.reduceMotion = true;
        hooks.preferences = &preferences;
        return hooks;
    }

    // Makes the store's database refuse what the statement's trigger refuses.
    void addTrigger(const char* trigger)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder / "db.sqlite").c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, trigger, nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
};

} // namespace tollin::test
