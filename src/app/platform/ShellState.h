#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace tollin {

// The tabs of a conversation's run pane.
enum class RunTab { log, telemetry, changes };

// The pane the settings pages show: one project's settings (with its id) or one of the fixed panes.
struct SettingsPane {
    enum class Kind {
        project,
        general,
        appearance,
        agents,
        environment,
        experiments,
        literature,
        advanced
    };

    Kind kind = Kind::general;
    QString projectID; // only for Kind::project

    static SettingsPane project(QString id) { return {Kind::project, std::move(id)}; }
    bool operator==(const SettingsPane& other) const
    {
        return kind == other.kind && (kind != Kind::project || projectID == other.projectID);
    }

    // The fixed name ("Project" for every project's pane) and the symbol that stands for it.
    QString name() const;
    QString symbol() const;

    // The groups the settings rail lists the fixed panes in; project panes come from the
    // workspace.
    static const std::vector<SettingsPane>& personal();
    static const std::vector<SettingsPane>& agentsAndExperiments();
    static const std::vector<SettingsPane>& more();
};

// Follows equality: every pane of one project hashes alike, whatever else it was given.
size_t qHash(const SettingsPane& pane, size_t seed = 0);

// The main window's view state: which overlay or full-window page is up, what the search palette
// and the settings pages show, the sidebar, the run pane and the composer's last height. Nothing
// of it outlives the run. Every write of an equal value is silent; a different one signals.
// Main thread only.
class ShellState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showsCreateProject READ showsCreateProject WRITE setShowsCreateProject NOTIFY
                   showsCreateProjectChanged)
    Q_PROPERTY(bool showsSearch READ showsSearch WRITE setShowsSearch NOTIFY showsSearchChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(bool showsRunTail READ showsRunTail WRITE setShowsRunTail NOTIFY showsRunTailChanged)
    Q_PROPERTY(bool sidebarVisible READ sidebarVisible WRITE setSidebarVisible NOTIFY
                   sidebarVisibleChanged)
    Q_PROPERTY(
        bool showsSettings READ showsSettings WRITE setShowsSettings NOTIFY showsSettingsChanged)
    Q_PROPERTY(bool showsOnboarding READ showsOnboarding WRITE setShowsOnboarding NOTIFY
                   showsOnboardingChanged)
    Q_PROPERTY(
        QString settingsQuery READ settingsQuery WRITE setSettingsQuery NOTIFY settingsQueryChanged)
    Q_PROPERTY(double composerHeight READ composerHeight WRITE setComposerHeight NOTIFY
                   composerHeightChanged)

public:
    // Reads the preference "onboarding.done" and the screenshot mode's scene.
    explicit ShellState(QObject* parent = nullptr);
    // The introduction is up at start when the screenshot scene is "onboarding", or, outside the
    // screenshot mode, when the onboarding was not done.
    ShellState(bool onboardingDone, std::optional<QString> screenshotScene,
               QObject* parent = nullptr);

    bool showsCreateProject() const { return m_showsCreateProject; }
    bool showsSearch() const { return m_showsSearch; }
    const QString& searchQuery() const { return m_searchQuery; }
    bool showsRunTail() const { return m_showsRunTail; }
    RunTab runTab() const { return m_runTab; }
    bool sidebarVisible() const { return m_sidebarVisible; }
    bool showsSettings() const { return m_showsSettings; }
    bool showsOnboarding() const { return m_showsOnboarding; }
    const SettingsPane& settingsPane() const { return m_settingsPane; }
    const QString& settingsQuery() const { return m_settingsQuery; }
    double composerHeight() const { return m_composerHeight; }

    void setShowsCreateProject(bool value);
    void setShowsSearch(bool value);
    void setSearchQuery(const QString& value);
    void setShowsRunTail(bool value);
    void setRunTab(RunTab value);
    void setSidebarVisible(bool value);
    void setShowsSettings(bool value);
    void setShowsOnboarding(bool value);
    void setSettingsPane(const SettingsPane& value);
    void setSettingsQuery(const QString& value);
    void setComposerHeight(double value);

    // Opens the settings pages on the pane (none: the pane shown last), taking the search
    // palette down in the same step.
    void openSettings(std::optional<SettingsPane> pane = std::nullopt);

signals:
    void showsCreateProjectChanged();
    void showsSearchChanged();
    void searchQueryChanged();
    void showsRunTailChanged();
    void runTabChanged();
    void sidebarVisibleChanged();
    void showsSettingsChanged();
    void showsOnboardingChanged();
    void settingsPaneChanged();
    void settingsQueryChanged();
    void composerHeightChanged();

private:
    template <typename Value>
    void update(Value& field, const Value& value, void (ShellState::*changed)());

    bool m_showsCreateProject = false;
    bool m_showsSearch = false;
    QString m_searchQuery;
    bool m_showsRunTail = false;
    RunTab m_runTab = RunTab::log;
    bool m_sidebarVisible = true;
    bool m_showsSettings = false;
    bool m_showsOnboarding = false;
    SettingsPane m_settingsPane;
    QString m_settingsQuery;
    double m_composerHeight = 120;
};

} // namespace tollin
