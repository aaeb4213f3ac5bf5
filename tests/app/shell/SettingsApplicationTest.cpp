/*
 * Checks how settings reach the application, in two stages: old preferences turned into a
 * TollinSettings value, and such a value applied to a running workspace. The first stage is
 * table-driven and reads a real INI file. The second uses a fixture whose hooks write into its own
 * fields, so a test calls applySettings and then reads those fields. State carries over between
 * calls within one test, so the order of the calls matters there.
 */
#include "SettingsApplication.h"

#include "Appearance.h"
#include "TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tollin {
namespace {

using test::TemporaryFolder;
using Theme = TollinSettings::Theme;

TEST(LegacyDefaults, CarriesTheOldPreferencesIntoTheFirstFile)
{
    struct Case {
        // An empty optional means the key is never written, which differs from writing an empty
        // string.
        std::optional<QString> harness;
        std::optional<QString> appearance;
        std::string defaultAgent;
        Theme theme;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "Claude Code", Theme::system},
        {"Codex", "Dark", "Codex", Theme::dark},
        {"codex", "LIGHT", "codex", Theme::light}, // the agent is taken as it stands
        {std::nullopt, "auto", "Claude Code", Theme::system},
        {std::nullopt, " dark", "Claude Code", Theme::system},
    };
    for (const Case& each : cases) {
        TemporaryFolder folder;
        // Declared after the folder, so it is destroyed first and can flush its pending writes
        // while the directory still exists.
        QSettings preferences(QString::fromStdString((folder / "preferences.ini").string()),
                              QSettings::IniFormat);
        if (each.harness)
            preferences.setValue(QStringLiteral("defaultHarness"), *each.harness);
        if (each.appearance)
            preferences.setValue(QStringLiteral("appearance"), *each.appearance);
        TollinSettings expected;
        expected.defaultAgent = each.defaultAgent;
        expected.theme = each.theme;
        EXPECT_EQ(legacyDefaults(preferences), expected)
            << each.harness.value_or("-").toStdString() << " "
            << each.appearance.value_or("-").toStdString();
    }
}

class ApplySettingsTest : public ::testing::Test {
protected:
    ApplySettingsTest()
    {
        hooks.setStartsInAuto = [this](bool value) { startsInAuto = value; };
        hooks.setLogsAgentTraffic = [this](bool value) { logsAgentTraffic = value; };
        hooks.harnesses = [] { return Harness::all(); };
        hooks.defaultHarness = [this] { return defaultHarness; };
        hooks.setDefaultHarness = [this](const Harness& harness) {
            defaultHarness = harness;
            ++defaultHarnessWrites;
        };
    }

    WorkspaceSettingsHooks hooks;
    // These two start opposite to the values the workspace test applies, so its checks fail if a
    // hook is not called.
    bool startsInAuto = true;
    bool logsAgentTraffic = false;
    Harness defaultHarness = Harness::claudeCode();
    // Counts calls, since setting an equal harness again would leave defaultHarness looking
    // untouched.
    int defaultHarnessWrites = 0;
    std::vector<bool> palettes;
    // No bus: the portal is absent, so "system" is light.
    Appearance appearance{QDBusConnection(QStringLiteral("no bus")),
                          [this](bool dark) { palettes.push_back(dark); }};
};

TEST_F(ApplySettingsTest, AppliesTheWorkspaceSettings)
{
    TollinSettings settings;
    settings.startInAuto = false;
    settings.logAgentTraffic = true;
    settings.defaultAgent = "Codex";
    applySettings(settings, hooks, appearance);
    EXPECT_FALSE(startsInAuto);
    EXPECT_TRUE(logsAgentTraffic);
    EXPECT_EQ(defaultHarness, Harness::codex());

    applySettings(settings, hooks, appearance); // the same agent is not set again
    EXPECT_EQ(defaultHarnessWrites, 1);

    settings.defaultAgent = "Cursor"; // no such agent: the default stays
    applySettings(settings, hooks, appearance);
    EXPECT_EQ(defaultHarness, Harness::codex());
    EXPECT_EQ(defaultHarnessWrites, 1);
}

TEST_F(ApplySettingsTest, ThemeTurnsTheApplicationLightOrDark)
{
    TollinSettings settings;
    applySettings(settings, hooks, appearance);
    settings.theme = Theme::dark;
    applySettings(settings, hooks, appearance);
    applySettings(settings, hooks, appearance); // unchanged: the palette is not applied again
    settings.theme = Theme::system;
    applySettings(settings, hooks, appearance);
    appearance.setForced(true); // --tollin-appearance dark wins over the theme
    settings.theme = Theme::light;
    applySettings(settings, hooks, appearance);
    // System gives false, dark gives true, the repeat adds nothing, system gives false again, and
    // forcing gives the last true. The light theme applied after that adds no entry.
    EXPECT_THAT(palettes, ::testing::ElementsAre(false, true, false, true));
    EXPECT_TRUE(appearance.isDark());
}

} // namespace
} // namespace tollin
