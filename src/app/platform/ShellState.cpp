/*
 * Holds what the main window shows and tells listeners when it changes. The setters all pass
 * through update(), which compares, stores and then signals; openSettings() is built from those
 * setters, so its steps signal one by one. The start value of the introduction comes from the
 * preferences or the screenshot scene. The settings panes are plain values whose names, symbols
 * and hash follow from their kind.
 */
#include "ShellState.h"

#include "LaunchArguments.h"
#include "Preferences.h"

#include <QHash>

namespace tollin {

QString SettingsPane::name() const
{
    switch (kind) {
    case Kind::general: return QStringLiteral("General");
    case Kind::appearance: return QStringLiteral("Appearance");
    case Kind::agents: return QStringLiteral("Agents");
    case Kind::environment: return QStringLiteral("Environment");
    case Kind::experiments: return QStringLiteral("Experiments");
    case Kind::literature: return QStringLiteral("Literature");
    case Kind::project: return QStringLiteral("Project");
    case Kind::advanced: return QStringLiteral("Advanced");
    }
    // Reached only by a value outside the enumeration, which gets an empty name.
    return {};
}

QString SettingsPane::symbol() const
{
    switch (kind) {
    case Kind::general: return QStringLiteral("slider.horizontal.3");
    case Kind::appearance: return QStringLiteral("paintpalette");
    case Kind::agents: return QStringLiteral("terminal");
    case Kind::environment: return QStringLiteral("key");
    case Kind::experiments: return QStringLiteral("point.3.filled.connected.trianglepath.dotted");
    case Kind::literature: return QStringLiteral("books.vertical");
    case Kind::project: return QStringLiteral("folder");
    case Kind::advanced: return QStringLiteral("wrench.and.screwdriver");
    }
    return {};
}

const std::vector<SettingsPane>& SettingsPane::personal()
{
    // Built on the first call and kept for the rest of the run, so callers may hold on to the
    // reference.
    static const std::vector<SettingsPane> panes{{Kind::general, {}}, {Kind::appearance, {}}};
    return panes;
}

const std::vector<SettingsPane>& SettingsPane::agentsAndExperiments()
{
    static const std::vector<SettingsPane> panes{
        {Kind::agents, {}}, {Kind::environment, {}}, {Kind::experiments, {}},
        {Kind::literature, {}}};
    return panes;
}

const std::vector<SettingsPane>& SettingsPane::more()
{
    static const std::vector<SettingsPane> panes{{Kind::advanced, {}}};
    return panes;
}

size_t qHash(const SettingsPane& pane, size_t seed)
{
    const size_t kind = ::qHash(int(pane.kind), seed);
    // The id counts only for project panes, as in operator==. Two general panes with the ids "a"
    // and "b" are equal, so they must hash alike or a QHash would keep both.
    return pane.kind == SettingsPane::Kind::project ? ::qHash(pane.projectID, kind) : kind;
}

// Preferences::open() also creates or narrows the preferences file, so this constructor touches
// the disk even in the screenshot mode.
ShellState::ShellState(QObject* parent)
    : ShellState(Preferences::open()->value(QStringLiteral("onboarding.done"), false).toBool(),
                 screenshotScene(), parent)
{}

// A scene outranks the preference: with the scene "search" the introduction stays down even when
// onboardingDone is false.
ShellState::ShellState(bool onboardingDone, std::optional<QString> screenshotScene, QObject* parent)
    : QObject(parent),
      m_showsOnboarding(screenshotScene ? *screenshotScene == QStringLiteral("onboarding")
                                        : !onboardingDone)
{}

template <typename Value>
void ShellState::update(Value& field, const Value& value, void (ShellState::*changed)())
{
    // Stopping here on an equal value also ends the loop when two sides write each other's changes
    // back.
    if (field == value)
        return;
    // The field is set before the signal, so a directly connected slot reads the new value.
    field = value;
    emit(this->*changed)();
}

void ShellState::setShowsCreateProject(bool value)
{
    update(m_showsCreateProject, value, &ShellState::showsCreateProjectChanged);
}

void ShellState::setShowsSearch(bool value)
{
    update(m_showsSearch, value, &ShellState::showsSearchChanged);
}

void ShellState::setSearchQuery(const QString& value)
{
    update(m_searchQuery, value, &ShellState::searchQueryChanged);
}

void ShellState::setShowsRunTail(bool value)
{
    update(m_showsRunTail, value, &ShellState::showsRunTailChanged);
}

void ShellState::setRunTab(RunTab value)
{
    update(m_runTab, value, &ShellState::runTabChanged);
}

void ShellState::setSidebarVisible(bool value)
{
    update(m_sidebarVisible, value, &ShellState::sidebarVisibleChanged);
}

void ShellState::setShowsSettings(bool value)
{
    update(m_showsSettings, value, &ShellState::showsSettingsChanged);
}

void ShellState::setShowsOnboarding(bool value)
{
    update(m_showsOnboarding, value, &ShellState::showsOnboardingChanged);
}

void ShellState::setSettingsPane(const SettingsPane& value)
{
    // Fixed panes that differ only in projectID are equal, so such a write leaves the stored pane
    // as it was.
    update(m_settingsPane, value, &ShellState::settingsPaneChanged);
}

void ShellState::setSettingsQuery(const QString& value)
{
    update(m_settingsQuery, value, &ShellState::settingsQueryChanged);
}

void ShellState::setComposerHeight(double value)
{
    update(m_composerHeight, value, &ShellState::composerHeightChanged);
}

void ShellState::openSettings(std::optional<SettingsPane> pane)
{
    // The pane is chosen before the pages are shown, so a listener to showsSettingsChanged already
    // finds the right one. When the pages are already up, only the change of pane signals.
    if (pane)
        setSettingsPane(*pane);
    setShowsSearch(false);
    setShowsSettings(true);
}

} // namespace tollin
