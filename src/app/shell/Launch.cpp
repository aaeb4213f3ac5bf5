#include "Launch.h"

#include "Alerts.h"
#include "Lab.h"
#include "LaunchArguments.h"
#include "Log.h"
#include "Paths.h"
#include "ProjectStore.h"
#include "SettingsApplication.h"
#include "SettingsStore.h"

#include <QDBusConnection>
#include <QGuiApplication>

#include <unistd.h>

namespace tollin {

namespace {

constexpr Logger kLog("launch");

QString pathText(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// The notifier's view of the application before anything else is wired to it: runs and names
// come from the store; turn ends and live agents are the workspace's to report.
AlertsHooks storeAlertsHooks(const std::shared_ptr<ProjectStore>& store,
                             const SettingsStore& settings)
{
    AlertsHooks hooks;
    hooks.settings = [&settings] { return settings.settings(); };
    hooks.activeRuns = [store]() -> std::optional<std::vector<Run>> {
        try {
            return store->activeRuns();
        } catch (const std::exception& error) {
            kLog.error("could not read the active runs: {}", error.what());
            return std::nullopt;
        }
    };
    hooks.runDetails = [store](const std::string& runID) -> std::optional<AlertsHooks::RunDetails> {
        try {
            auto run = store->run(runID);
            if (!run)
                return std::nullopt;
            std::optional<Experiment> node;
            try {
                node = store->experiment(run->experimentID);
            } catch (const std::exception&) {
            }
            return AlertsHooks::RunDetails{std::move(*run), std::move(node)};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    hooks.projectName = [store](const std::string& projectID) -> std::optional<std::string> {
        try {
            for (const Project& project : store->projects())
                if (project.id == projectID)
                    return project.name;
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };
    hooks.conversationTitle = [](const std::string&) { return std::nullopt; };
    hooks.liveAgentName = [](const std::string&) { return std::nullopt; };
    hooks.hasWorkingAgent = [] { return false; };
    hooks.openConversation = [](const std::string&) {};
    hooks.setTurnEndHook = [](AlertsHooks::TurnEndHandler) {};
    hooks.applicationIsActive = [] {
        return QGuiApplication::applicationState() == Qt::ApplicationActive;
    };
    hooks.activateApplication = [] {};
    return hooks;
}

} // namespace

LaunchSetup LaunchSetup::standard(const QSettings& preferences)
{
    LaunchSetup setup;
    setup.databaseURL = ProjectStore::defaultDatabaseURL();
    setup.settingsURL = SettingsStore::settingsFileURL();
    setup.preferences = &preferences;
    setup.secrets = keyringReader();
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        setup.executableFolder = executable.parent_path();
    return setup;
}

std::unique_ptr<Launch> Launch::make(const LaunchSetup& setup)
{
    std::unique_ptr<Launch> launch(new Launch);
    try {
        ProjectStore::Opened opened = ProjectStore::openWithRecovery(setup.databaseURL);
        launch->m_store = std::move(opened.store);
        launch->m_movedAside = std::move(opened.movedAsideURL);
    } catch (const ProjectStoreError& error) {
        if (error.code() == ProjectStoreError::Code::madeByNewerTollin) {
            launch->m_failure =
                Failure{QStringLiteral("Your projects were last opened by a newer Vandrel Tollin."),
                        QStringLiteral("Update Vandrel Tollin, then open it again. Your projects "
                                       "are untouched.")};
        } else {
            launch->m_failure = Failure{
                QStringLiteral("Vandrel Tollin could not open its database."),
                pathText(setup.databaseURL) + QStringLiteral(": ") + QString::fromUtf8(error.what())};
        }
        return launch;
    } catch (const std::exception& error) {
        launch->m_failure = Failure{
            QStringLiteral("Vandrel Tollin could not open its database."),
            pathText(setup.databaseURL) + QStringLiteral(": ") + QString::fromUtf8(error.what())};
        return launch;
    }

    launch->m_settings = std::make_unique<SettingsStore>(setup.settingsURL);
    SettingsStore& settings = *launch->m_settings;
    std::vector<std::string> names;
    for (const Harness& harness : Harness::all())
        names.push_back(harness.name);
    settings.setAgents(std::move(names));
    // Only a missing file is written; one that exists, even broken, is the person's to fix.
    std::error_code missing;
    if (!std::filesystem::exists(std::filesystem::symlink_status(settings.url(), missing))) {
        settings.writeSettingsFile(setup.preferences ? legacyDefaults(*setup.preferences)
                                                     : TollinSettings{});
    }
    settings.reload();
    settings.watch();

    launch->m_defaultHarness = Harness::named(settings.settings().defaultAgent);
    launch->m_secrets = setup.secrets ? setup.secrets : keyringReader();
    launch->m_agentEnvironment = shellEnvironmentProvider(settings, launch->m_secrets);
    launch->m_startsAgents = !screenshotScene().has_value();

    const auto tools = setup.executableFolder / "tollin-tools";
    if (!setup.executableFolder.empty() && ::access(tools.c_str(), X_OK) == 0)
        launch->m_tools = tools;
    else
        kLog.info("no tollin-tools beside the application: agents get no lab tools");
    launch->m_runsFolder = Lab::defaultRunsFolder();
    launch->m_newProjectsFolder = homeFolder() / "VandrelTollin";

    launch->m_alerts =
        std::make_unique<Alerts>(storeAlertsHooks(launch->m_store, settings),
                                 QDBusConnection::sessionBus(), QDBusConnection::systemBus());
    return launch;
}

Launch::~Launch() = default;

} // namespace tollin
