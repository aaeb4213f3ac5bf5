#pragma once

#include "Harness.h"
#include "LaunchHooks.h"

#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

class QSettings;

namespace tollin {

class Alerts;
struct AlertsHooks;
class ScreenshotRunLocks;
class ProjectStore;
class SettingsStore;
class Workspace;

// The notifier's view of the workspace and of the main window.
AlertsHooks workspaceAlertsHooks(Workspace& workspace, const SettingsStore& settings);

// Where a launch looks for its files; the defaults are the application's own.
struct LaunchSetup {
    std::filesystem::path databaseURL;
    std::filesystem::path settingsURL;
    // The preferences that may hold the agent and appearance of earlier versions.
    const QSettings* preferences = nullptr;
    SecretReader secrets;
    // Where tollin-tools is looked for: the folder of the application's executable.
    std::filesystem::path executableFolder;
    // Why the database's lock could not be taken, if it could not: the launch then fails without
    // opening the database, which another copy may be running.
    QString lockFailure;

    static LaunchSetup standard(const QSettings& preferences);
};

// The outcome of opening the database and building every long-lived model, made once before the
// window exists and kept for the whole run. A failed launch keeps only its two texts; it cannot
// be retried but by starting again. Main thread only.
class Launch {
public:
    struct Failure {
        QString message;
        QString advice;
    };

    // Never throws: every failure to open the database becomes a Failure, and nothing after the
    // database (settings file, models) is touched then.
    static std::unique_ptr<Launch> make(const LaunchSetup& setup);
    ~Launch();

    bool isReady() const { return !m_failure.has_value(); }
    const std::optional<Failure>& failure() const { return m_failure; }

    // Only while ready.
    const std::shared_ptr<ProjectStore>& store() const { return m_store; }
    SettingsStore& settings() const { return *m_settings; }
    Workspace& workspace() const { return *m_workspace; }
    Alerts& alerts() const { return *m_alerts; }
    const std::optional<std::filesystem::path>& movedAside() const { return m_movedAside; }
    const Harness& defaultHarness() const { return m_defaultHarness; }
    bool startsAgents() const { return m_startsAgents; }
    const std::optional<std::filesystem::path>& tools() const { return m_tools; }
    const std::filesystem::path& runsFolder() const { return m_runsFolder; }
    const std::filesystem::path& newProjectsFolder() const { return m_newProjectsFolder; }
    const SecretReader& secrets() const { return m_secrets; }
    // The environment of every agent process.
    const AgentEnvironmentProvider& agentEnvironment() const { return m_agentEnvironment; }

private:
    Launch() = default;

    std::optional<Failure> m_failure;
    std::shared_ptr<ProjectStore> m_store;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<Workspace> m_workspace;
    std::unique_ptr<Alerts> m_alerts;
    // The screenshot mode's demo runs in flight stay alive while the application runs.
    std::unique_ptr<ScreenshotRunLocks> m_runLocks;
    std::optional<std::filesystem::path> m_movedAside;
    Harness m_defaultHarness;
    bool m_startsAgents = true;
    std::optional<std::filesystem::path> m_tools;
    std::filesystem::path m_runsFolder;
    std::filesystem::path m_newProjectsFolder;
    SecretReader m_secrets;
    AgentEnvironmentProvider m_agentEnvironment;
};

} // namespace tollin
