/*
 * Checks the window state object on its own, with no widgets: it is built from an onboarding flag
 * and an optional scene name, then driven through its setters and read back through its getters.
 * QSignalSpy counts the change signals, so a setter that stays silent on a real change fails, as
 * does one that signals on a repeated value. The starting values matter twice, since the signal
 * test writes them back and expects silence. Every test builds its own state, so they can run in
 * any order.
 */
#include "ShellState.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace tollin {
namespace {

TEST(ShellState, StartsFromItsDefaults)
{
    // True means the introduction is already done, and nullopt means no scene was asked for.
    ShellState state(true, std::nullopt);
    EXPECT_FALSE(state.showsCreateProject());
    EXPECT_FALSE(state.showsSearch());
    EXPECT_EQ(state.searchQuery(), "");
    EXPECT_FALSE(state.showsRunTail());
    EXPECT_EQ(state.runTab(), RunTab::log);
    EXPECT_TRUE(state.sidebarVisible());
    EXPECT_FALSE(state.showsSettings());
    EXPECT_EQ(state.settingsPane(), SettingsPane{});
    EXPECT_EQ(state.settingsQuery(), "");
    EXPECT_EQ(state.composerHeight(), 120);
}

TEST(ShellState, TheIntroductionIsUpAtStart)
{
    struct Case {
        bool onboardingDone;
        std::optional<QString> scene;
        bool showsOnboarding;
    };
    // With no scene the flag decides: false shows the introduction, true hides it. With a scene,
    // just the exact name "onboarding" shows it. The last row differs by its capital O alone, so
    // the introduction stays down although the flag says it is not done.
    const std::vector<Case> cases = {
        {false, std::nullopt, true}, {true, std::nullopt, false},
        {false, "home", false}, // the screenshot mode decides by its scene alone
        {true, "onboarding", true},  {false, "Onboarding", false},
    };
    for (const Case& each : cases) {
        ShellState state(each.onboardingDone, each.scene);
        EXPECT_EQ(state.showsOnboarding(), each.showsOnboarding)
            << each.onboardingDone << " " << each.scene.value_or("(none)").toStdString();
    }
}

// Each field signals when, and only when, a write changes it.
TEST(ShellState, SignalsOnlyOnChange)
{
    struct Field {
        const char* name;
        // A pointer to the signal itself, so one loop can spy on a different signal for each row.
        void (ShellState::*changed)();
        std::function<void(ShellState&)> writeSame;
        std::function<void(ShellState&)> writeOther;
    };
    // Each writeSame must repeat the value a fresh state starts with. When a default changes, its
    // row here has to change too, or the first write counts as a change.
    const std::vector<Field> fields = {
        {"showsCreateProject", &ShellState::showsCreateProjectChanged,
         [](ShellState& s) { s.setShowsCreateProject(false); },
         [](ShellState& s) { s.setShowsCreateProject(true); }},
        {"showsSearch", &ShellState::showsSearchChanged,
         [](ShellState& s) { s.setShowsSearch(false); },
         [](ShellState& s) { s.setShowsSearch(true); }},
        {"searchQuery", &ShellState::searchQueryChanged,
         [](ShellState& s) { s.setSearchQuery(QString()); },
         [](ShellState& s) { s.setSearchQuery(QStringLiteral("loss")); }},
        {"showsRunTail", &ShellState::showsRunTailChanged,
         [](ShellState& s) { s.setShowsRunTail(false); },
         [](ShellState& s) { s.setShowsRunTail(true); }},
        {"runTab", &ShellState::runTabChanged, [](ShellState& s) { s.setRunTab(RunTab::log); },
         [](ShellState& s) { s.setRunTab(RunTab::changes); }},
        {"sidebarVisible", &ShellState::sidebarVisibleChanged,
         [](ShellState& s) { s.setSidebarVisible(true); },
         [](ShellState& s) { s.setSidebarVisible(false); }},
        {"showsSettings", &ShellState::showsSettingsChanged,
         [](ShellState& s) { s.setShowsSettings(false); },
         [](ShellState& s) { s.setShowsSettings(true); }},
        {"showsOnboarding", &ShellState::showsOnboardingChanged,
         [](ShellState& s) { s.setShowsOnboarding(false); },
         [](ShellState& s) { s.setShowsOnboarding(true); }},
        {"settingsPane", &ShellState::settingsPaneChanged,
         [](ShellState& s) { s.setSettingsPane(SettingsPane{}); },
         [](ShellState& s) {
             s.setSettingsPane({SettingsPane::Kind::advanced, {}});
         }},
        {"settingsQuery", &ShellState::settingsQueryChanged,
         [](ShellState& s) { s.setSettingsQuery(QString()); },
         [](ShellState& s) { s.setSettingsQuery(QStringLiteral("font")); }},
        {"composerHeight", &ShellState::composerHeightChanged,
         [](ShellState& s) { s.setComposerHeight(120); },
         [](ShellState& s) { s.setComposerHeight(120.5); }},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        // A new state for each field, so the writes of one row cannot alter the starting values of
        // the next.
        ShellState state(true, std::nullopt);
        QSignalSpy spy(&state, field.changed);
        field.writeSame(state);
        EXPECT_EQ(spy.count(), 0);
        field.writeOther(state);
        EXPECT_EQ(spy.count(), 1);
        // The field already holds this value from the write before, so the count stays at 1. This
        // catches a setter that compares with the default instead of the current value.
        field.writeOther(state);
        EXPECT_EQ(spy.count(), 1);
    }
}

TEST(ShellState, AProjectPaneChangesWithItsID)
{
    ShellState state(true, std::nullopt);
    // Set before the spy exists, so this change is not counted. The kind then stays the same
    // throughout, and the ID alone makes A to B a change.
    state.setSettingsPane(SettingsPane::project(QStringLiteral("A")));
    QSignalSpy spy(&state, &ShellState::settingsPaneChanged);
    state.setSettingsPane(SettingsPane::project(QStringLiteral("A")));
    EXPECT_EQ(spy.count(), 0);
    state.setSettingsPane(SettingsPane::project(QStringLiteral("B")));
    EXPECT_EQ(spy.count(), 1);
}

TEST(ShellState, OpenSettingsTakesTheSearchDownAndKeepsTheLastPane)
{
    ShellState state(true, std::nullopt);
    state.openSettings(SettingsPane{SettingsPane::Kind::advanced, {}});
    // Settings are closed and the search is put up, so the checks below can pass only through what
    // the next openSettings does.
    state.setShowsSettings(false);
    state.setShowsSearch(true);

    QSignalSpy paneChanges(&state, &ShellState::settingsPaneChanged);
    // Without an argument the pane stays at advanced, the one opened earlier, and no pane signal
    // is sent.
    state.openSettings();
    EXPECT_EQ(state.settingsPane().kind, SettingsPane::Kind::advanced);
    EXPECT_EQ(paneChanges.count(), 0);
    EXPECT_FALSE(state.showsSearch());
    EXPECT_TRUE(state.showsSettings());

    // Settings are already showing here, and a pane passed in still replaces the current one.
    state.openSettings(SettingsPane::project(QStringLiteral("P")));
    EXPECT_EQ(state.settingsPane(), SettingsPane::project(QStringLiteral("P")));
}

} // namespace
} // namespace tollin
