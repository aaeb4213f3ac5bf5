#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMenuBar;

namespace tollin {

class SearchPalette;
class ShellState;
class Workspace;

// What the window's menu commands ask of the workspace and do to it; the application fills these
// in from its workspace, tests with their own.
struct WorkspaceCommandHooks {
    std::function<bool()> hasCurrentProject; // a conversation of a known project is on screen
    std::function<bool()> canGoBack;
    std::function<bool()> canGoForward;
    std::function<void()> newConversation; // in the shown conversation's project
    std::function<void()> openDemo;
    std::function<void()> goHome;
    std::function<void()> goLibrary;
    std::function<void()> goBack;
    std::function<void()> goForward;
};

// Whether an overlay covers the window: the create-project sheet, the search palette, the run
// pane, the settings pages or the introduction.
bool isShowingOverlay(const ShellState& shell);

// Which of the application's commands may act now.
struct CommandEnablement {
    bool settings = false;
    bool newProject = false;
    bool newConversation = false;
    bool openDemo = false;
    bool home = false;
    bool library = false;
    bool back = false;
    bool forward = false;
    bool search = false;
    bool operator==(const CommandEnablement&) const = default;
};

struct NavigationState {
    bool hasCurrentProject = false;
    bool canGoBack = false;
    bool canGoForward = false;
};

CommandEnablement commandEnablement(const ShellState& shell, const NavigationState& navigation);

// The application's menus and their shortcuts: File (New Project…, New Conversation, Open Demo
// Transcript, Settings…, Quit), View (the sidebar) and Go. Titles and enablement follow the shell
// state at once and the workspace whenever refresh() is called. Main thread only.
class TollinCommands : public QObject {
    Q_OBJECT

public:
    TollinCommands(ShellState& shell, WorkspaceCommandHooks workspace, QObject* parent = nullptr);

    // Fills the menu bar; `quit` is the application's own quit path.
    void install(QMenuBar& menuBar, QAction* quit);
    // Reads the workspace's navigation again.
    void refresh();

    QAction* settings() const { return m_settings; }
    QAction* newProject() const { return m_newProject; }
    QAction* newConversation() const { return m_newConversation; }
    QAction* openDemo() const { return m_openDemo; }
    QAction* toggleSidebar() const { return m_toggleSidebar; }
    QAction* home() const { return m_home; }
    QAction* library() const { return m_library; }
    QAction* back() const { return m_back; }
    QAction* forward() const { return m_forward; }
    QAction* search() const { return m_search; }

private:
    QAction* action(const QString& title, const QKeySequence& keys, std::function<void()> run);

    ShellState& m_shell;
    WorkspaceCommandHooks m_workspace;
    QAction* m_settings;
    QAction* m_newProject;
    QAction* m_newConversation;
    QAction* m_openDemo;
    QAction* m_toggleSidebar;
    QAction* m_home;
    QAction* m_library;
    QAction* m_back;
    QAction* m_forward;
    QAction* m_search;
    QAction* m_searchKeyHolder;
};

// The run pane counts as an overlay, and while it is not drawn nothing on screen would close it:
// its flag is let go when the workspace leaves the screen, so the commands come back. So is the
// palette's wait to open a run's log where a result led (none when null): landing later, it would
// raise the pane over whatever the person went on to.
void closeRunPaneOnLeavingScreen(Workspace& workspace, ShellState& shell, SearchPalette* palette,
                                 QObject* context);

// The File menu of a failed launch: Quit only.
void installFailedLaunchMenus(QMenuBar& menuBar, QAction* quit);

} // namespace tollin
