#pragma once

#include "Harness.h"
#include "TollinSettings.h"

#include <QSettings>

#include <functional>
#include <vector>

namespace tollin {

class Appearance;

// What applying the settings changes in the workspace; the workspace fills these in.
struct WorkspaceSettingsHooks {
    std::function<void(bool)> setStartsInAuto;
    std::function<void(bool)> setLogsAgentTraffic;
    std::function<std::vector<Harness>()> harnesses;
    std::function<Harness()> defaultHarness;
    std::function<void(const Harness&)> setDefaultHarness;
};

// The settings of a first settings.toml: the defaults, with the agent and the appearance that
// earlier versions kept in the preferences ("defaultHarness", "appearance"). Reads only.
TollinSettings legacyDefaults(const QSettings& preferences);

// Applies the settings that configure the application and the workspace: light or dark, whether
// new sessions start in Auto and log their traffic, and the default agent (a name that is no known
// agent leaves it as it is). Run when the window appears and after every change. Main thread.
void applySettings(const TollinSettings& settings, const WorkspaceSettingsHooks& workspace,
                   Appearance& appearance);

} // namespace tollin
