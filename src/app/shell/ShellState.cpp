/*
 * Keeps the values that decide what the window shows and announces each change with that value's
 * own signal. The setters share one template, update(), which compares, stores and then emits, so
 * setting an equal value is silent. Whether the introduction shows is decided at construction,
 * from the stored preference or the screenshot scene.
 */
#include "ShellState.h"

#include "LaunchArguments.h"
#include "Preferences.h"

namespace tollin {

ShellState::ShellState(QObject* parent)
    : ShellState(Preferences::open()->value(QStringLiteral("onboarding.done"), false).toBool(),
                 screenshotScene(), parent)
{}

// A screenshot scene outranks the preference: the scene "onboarding" shows the introduction even
// when it was done before, and another scene keeps it away even when it was not.
ShellState::ShellState(bool onboardingDone, std::optional<QString> screenshotScene, QObject* parent)
    : QObject(parent),
      m_showsOnboarding(screenshotScene ? *screenshotScene == QStringLiteral("onboarding")
                                        : !onboardingDone)
{}

template <typename Value>
void ShellState::update(Value& field, const Value& value, void (ShellState::*changed)())
{
    if (field == value)
        return;
    // Stored before the signal goes out, so that a slot reading the state back finds the new
    // value.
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
    // The pane is set before the settings show, so slots of showsSettingsChanged already find it.
    // Without a pane the one set last stays.
    if (pane)
        setSettingsPane(*pane);
    setShowsSearch(false);
    setShowsSettings(true);
}

} // namespace tollin
