#pragma once

#include "AgentQuestions.h"
#include "Changes.h"
#include "ConfigOption.h"
#include "ExperimentTree.h"
#include "ProjectStore.h"
#include "SessionUpdate.h"
#include "ShellState.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tollin {

class PreferenceStore;
class Workspace;

// The screenshot mode's scenes: `applyScreenshotScene` puts the running application into the
// scene that --tollin-screen names (screen, selection, overlays, staged session state) on the
// demo data as the workspace loaded it. What cannot live in the database is staged on the models'
// preview operations. Nothing of a scene is stored but the side panel's tab. Main thread only.

// Applies the scene of the launch arguments; outside the screenshot mode it changes nothing.
// The forced appearance is the caller's (it owns the appearance).
void applyScreenshotScene(Workspace& workspace, ShellState& shell, PreferenceStore& preferences);
// The same for a given scene, whatever the launch arguments name; their other --tollin- options
// are read as they stand.
void applyScreenshotScene(Workspace& workspace, ShellState& shell, PreferenceStore& preferences,
                          const QString& scene);

// The first conversation the workspace lists for the project, or none.
std::optional<Conversation> firstConversation(const Project& project, const Workspace& workspace);
// Stages the live session of the conversation (none, or one the scene did not open: nothing)
// with the demo options and transcript, and the scene's questions or composer state.
void stageScreenshotSession(const std::optional<Conversation>& conversation, Workspace& workspace,
                            const QString& scene);

// One of the 120 resource samples of the run scene, against the time t taken once before.
ExperimentTree::Usage usageSample(int index, double t);
// The demo changes of a node: three files, built once.
const Changes& screenshotChanges();
AgentQuestions screenshotQuestions(const std::string& conversationID, double now);
std::vector<ConfigOption> screenshotConfigOptions();
std::vector<AvailableCommand> screenshotCommands();
std::vector<std::string> screenshotQueuedMessages();
// The settings pane --tollin-settings-pane names; the general pane for anything else.
SettingsPane screenshotSettingsPane(const std::optional<QString>& value);

} // namespace tollin
