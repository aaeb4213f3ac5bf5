#pragma once

#include "TollinSettings.h"
#include "Workspace.h"

#include <QWidget>

namespace tollin {

class ShellState;

// The window's page for a conversation or for the demo transcript: the conversation pane over the
// screen's session, named after its conversation and project, with the project's experiment tree
// and folders in its side panel. The page shown now is kept (only renamed) while it shows the same
// session under the same settings and project; otherwise the pane is made again around the same
// draft, and a new conversation gets a pane of its own. None for any other screen, or for a
// conversation the workspace no longer lists.
QWidget* conversationScreen(QWidget* shown, Workspace& workspace, ShellState& shell,
                            const TollinSettings& settings, const Workspace::Screen& screen);

} // namespace tollin
