/*
 * Opens the database and builds the application's long-lived objects on top of it, each step using
 * the ones before: store, settings, secrets and agent environment, workspace, then alerts. A lock
 * or database failure returns early with only the failure set. The workspace and the alerts are
 * joined by callbacks that hold references, which is why building and tearing down follow a fixed
 * order.
 */
#include "Launch.h"

#include "Alerts.h"
#include "HTTPClient.h"
#include "Lab.h"
#include "LaunchArguments.h"
#include "Log.h"
#include "MainWindow.h"
#include "OpenAlex.h"
#include "Paths.h"
#include "ProjectStore.h"
#include "ScreenshotData.h"
#include "SettingsApplication.h"
#include "SettingsStore.h"
#include "Workspace.h"

#include <QApplication>
#include <QDBusConnection>
#include <QWidget>

#include <unistd.h>

namespace tollin {

namespace {

constexpr Logger kLog("launch");

QString pathText(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

} // namespace

// The hooks capture both arguments by reference, so the workspace and the settings must outlive
// whoever holds them. Lookups that find nothing return an empty optional.
AlertsHooks workspaceAlertsHooks(Workspace& workspace, const SettingsStore& settings)
{
    AlertsHooks hooks;
    // Read at each call, so a setting changed later is seen without making the hooks again.
    hooks.settings = [&settings] { return settings.settings(); };
    hooks.activeRuns = [&workspace] { return workspace.activeRuns(); };
    hooks.runDetails = [&workspace](const std::string& runID)
        -> std::optional<AlertsHooks::RunDetails> {
        auto details = workspace.runDetails(runID);
        if (!details)
            return std::nullopt;
        return AlertsHooks::RunDetails{std::move(details->first), std::move(details->second)};
    };
    hooks.projectName = [&workspace](const std::string& projectID) -> std::optional<std::string> {
        for (const Project& project : workspace.projects())
            if (project.id == projectID)
                return project.name;
        return std::nullopt;
    };
    hooks.conversationTitle = [&workspace](const std::string& id) -> std::optional<std::string> {
        if (auto conversation = workspace.conversation(id))
            return conversation->title;
        return std::nullopt;
    };
    hooks.liveAgentName = [&workspace](const std::string& id) -> std::optional<std::string> {
        if (SessionModel* session = workspace.existingSession(id))
            return session->harness().name;
        return std::nullopt;
    };
    hooks.hasWorkingAgent = [&workspace] { return workspace.hasWorkingAgent(); };
    hooks.openConversation = [&workspace](const std::string& id) {
        workspace.navigate(Workspace::Screen::conversation(id));
    };
    hooks.setTurnEndHook = [&workspace](AlertsHooks::TurnEndHandler handler) {
        // The handler is captured by copy, so it is still there when a turn ends long after this
        // hook has returned.
        workspace.onTurnEnd = [handler](const std::string& id, const StopReason& reason) {
            handler(id, reason);
        };
    };
    hooks.applicationIsActive = [] {
        return QApplication::applicationState() == Qt::ApplicationActive;
    };
    // Raising alone leaves a minimized window where it is.
    hooks.activateApplication = [] {
        // The top-level widgets can include dialogs and menus; the cast gives null for them and
        // they are passed over.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* main = qobject_cast<MainWindow*>(window))
                main->bringToFront();
    };
    return hooks;
}

LaunchSetup LaunchSetup::standard(const QSettings& preferences)
{
    LaunchSetup setup;
    setup.databaseURL = ProjectStore::defaultDatabaseURL();
    setup.settingsURL = SettingsStore::settingsFileURL();
    // Only the address is kept: the preferences must live until make has read them.
    setup.preferences = &preferences;
    setup.secrets = keyringReader();
    std::error_code error;
    // On Linux this link names the running binary, whatever the working directory. If it cannot be
    // read the folder stays empty, and make then goes on without the tools.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        setup.executableFolder = executable.parent_path();
    return setup;
}

std::unique_ptr<Launch> Launch::make(const LaunchSetup& setup)
{
    // The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<Launch> launch(new Launch);
    if (!setup.lockFailure.isEmpty()) {
        launch->m_failure =
            Failure{QStringLiteral("Vandrel Tollin could not lock its database."),
                    setup.lockFailure};
        return launch;
    }
    try {
        ProjectStore::Opened opened = ProjectStore::openWithRecovery(setup.databaseURL);
        launch->m_store = std::move(opened.store);
        launch->m_movedAside = std::move(opened.movedAsideURL);
    } catch (const ProjectStoreError& error) {
        // Only this case gets advice of its own; other store errors show the database's path and
        // the error's text.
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
        // Errors of other kinds end in the same Failure, so they do not leave make as exceptions.
        launch->m_failure = Failure{
            QStringLiteral("Vandrel Tollin could not open its database."),
            pathText(setup.databaseURL) + QStringLiteral(": ") + QString::fromUtf8(error.what())};
        return launch;
    }

    // The demo data goes only into an empty database, and only in the screenshot mode.
    if (screenshotScene()) {
        // Seeded before the workspace is built over the same store.
        seedScreenshotData(*launch->m_store);
        launch->m_runLocks = std::make_unique<ScreenshotRunLocks>(*launch->m_store);
    }

    launch->m_settings = std::make_unique<SettingsStore>(setup.settingsURL);
    SettingsStore& settings = *launch->m_settings;
    std::vector<std::string> names;
    for (const Harness& harness : Harness::all())
        names.push_back(harness.name);
    // The agent names go in before reload() reads the file that names the default agent.
    settings.setAgents(std::move(names));
    // Only a missing file is written; one that exists, even broken, is the person's to fix. A link
    // whose file is not there yet (made before the first start) gets it, as a missing file does.
    namespace fs = std::filesystem;
    std::error_code missing;
    // symlink_status looks at the link itself and status at what it points to. With nothing at the
    // path the first test holds; with a link to a missing file the first fails and the second
    // holds. The error_code forms do not throw on a file system error.
    if (!fs::exists(fs::symlink_status(settings.url(), missing)) ||
        fs::status(settings.url(), missing).type() == fs::file_type::not_found) {
        settings.writeSettingsFile(setup.preferences ? legacyDefaults(*setup.preferences)
                                                     : TollinSettings{});
    }
    // Must follow the write above, so that a new file is read as well, and come before the
    // settings are used below.
    settings.reload();
    settings.watch();

    launch->m_defaultHarness = Harness::named(settings.settings().defaultAgent);
    // A setup without a reader gets the keyring's.
    launch->m_secrets = setup.secrets ? setup.secrets : keyringReader();
    // The provider keeps a reference to the settings store and reads it at each call, so the store
    // has to outlive it.
    launch->m_agentEnvironment = shellEnvironmentProvider(settings, launch->m_secrets);
    launch->m_startsAgents = !screenshotScene().has_value();

    const auto tools = setup.executableFolder / "tollin-tools";
    // With an empty folder the path would be just "tollin-tools", looked up in the working
    // directory, so that case is ruled out first. access returns 0 when this process's real user
    // may execute the file.
    if (!setup.executableFolder.empty() && ::access(tools.c_str(), X_OK) == 0)
        launch->m_tools = tools;
    else
        kLog.info("no tollin-tools beside the application: agents get no lab tools");
    launch->m_runsFolder = Lab::defaultRunsFolder();
    launch->m_newProjectsFolder = homeFolder() / "VandrelTollin";

    // The callbacks below capture this copy and so do not depend on the Launch object. They read
    // the secrets when called, not now.
    const SecretReader secrets = launch->m_secrets;
    auto paperSearch = std::make_shared<OpenAlex>([secrets] { return openAlexKey(secrets); },
                                                  HTTPClient{});
    launch->m_workspace = std::make_unique<Workspace>(
        launch->m_store, Harness::all(), launch->m_defaultHarness, launch->m_agentEnvironment,
        launch->m_startsAgents, launch->m_tools, launch->m_runsFolder,
        launch->m_newProjectsFolder, std::move(paperSearch));
    Workspace& workspace = *launch->m_workspace;
    workspace.settingsFile = settings.url();
    workspace.toolSecrets = [secrets] { return makeToolSecrets(secrets); };
    // Holds the settings by reference; the workspace must be gone before they are.
    workspace.onDefaultHarnessChange = [&settings](const Harness& harness) {
        rememberDefaultHarness(settings, harness.name);
    };

    // Built last, since its hooks refer to both the workspace and the settings.
    launch->m_alerts =
        std::make_unique<Alerts>(workspaceAlertsHooks(workspace, settings),
                                 QDBusConnection::sessionBus(), QDBusConnection::systemBus());
    return launch;
}

Launch::~Launch()
{
    // The notifier holds the workspace's hooks; it goes first.
    m_alerts.reset();
    // Goes while the settings its callbacks refer to are still alive. After a failed launch both
    // pointers are null and the resets do nothing.
    m_workspace.reset();
}

} // namespace tollin
