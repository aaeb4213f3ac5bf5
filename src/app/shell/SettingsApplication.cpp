/*
 * Turns two older preference keys into a settings value, and hands a settings value on to the
 * appearance and, through hooks, to the workspace; neither function keeps state of its own.
 */
#include "SettingsApplication.h"

#include "Appearance.h"

namespace tollin {

TollinSettings legacyDefaults(const QSettings& preferences)
{
    TollinSettings settings;
    const QVariant harness = preferences.value(QStringLiteral("defaultHarness"));
    if (harness.isValid() && harness.canConvert<QString>())
        settings.defaultAgent = harness.toString().toStdString();
    const QVariant appearance = preferences.value(QStringLiteral("appearance"));
    if (appearance.isValid() && appearance.canConvert<QString>()) {
        // Lower-cased before the match, so capitals in the stored text make no difference; text
        // that names no theme leaves the default in place.
        if (auto theme = choiceFromRawValue<TollinSettings::Theme>(
                appearance.toString().toLower().toStdString()))
            settings.theme = *theme;
    }
    return settings;
}

void applySettings(const TollinSettings& settings, const WorkspaceSettingsHooks& workspace,
                   Appearance& appearance)
{
    appearance.setTheme(settings.theme);
    workspace.setStartsInAuto(settings.startInAuto);
    workspace.setLogsAgentTraffic(settings.logAgentTraffic);
    for (const Harness& harness : workspace.harnesses()) {
        if (harness.name != settings.defaultAgent)
            continue;
        // Set only on a difference, so applying the same settings again does not call the setter.
        if (!(harness == workspace.defaultHarness()))
            workspace.setDefaultHarness(harness);
        return;
    }
}

} // namespace tollin
