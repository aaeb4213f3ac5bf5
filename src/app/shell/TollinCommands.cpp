/*
 * Builds the menu commands as QActions and decides which of them may act. The constructor makes
 * the actions, and refresh() passes the shell's overlay flags and the answers of the workspace
 * hooks through commandEnablement() and writes the result back to the actions. Shell changes
 * trigger refresh() by signal, but the workspace is only asked, so whoever changes its navigation
 * must call refresh() afterwards. Shortcuts need install() as well, because Qt delivers an
 * action's shortcut only once the action is added to a widget. Two free functions cover closing
 * the run pane on a change of screen and the menu of a failed launch.
 */
#include "TollinCommands.h"

#include "SearchPalette.h"
#include "ShellState.h"
#include "Workspace.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace tollin {

bool isShowingOverlay(const ShellState& shell)
{
    // A new overlay flag belongs here and also in the constructor's list of signals; missing
    // there, the actions would keep their old state when it changes.
    return shell.showsCreateProject() || shell.showsSearch() || shell.showsRunTail() ||
           shell.showsSettings() || shell.showsOnboarding();
}

CommandEnablement commandEnablement(const ShellState& shell, const NavigationState& navigation)
{
    const bool free = !isShowingOverlay(shell);
    CommandEnablement result;
    // Looser than the other commands: settings may open over the search palette or the run pane.
    // With only the palette up, free is false, yet settings and search stay true while the rest
    // are false.
    result.settings = !shell.showsCreateProject() && !shell.showsOnboarding();
    result.newProject = free;
    result.newConversation = free && navigation.hasCurrentProject;
    result.openDemo = free;
    result.home = free;
    result.library = free;
    result.back = free && navigation.canGoBack;
    result.forward = free && navigation.canGoForward;
    // While the palette is up its shortcut stays live and does nothing more, so the key never
    // reaches the palette's field (where Ctrl+K deletes to the end of the line).
    result.search = free || (shell.showsSearch() && !shell.showsCreateProject() &&
                             !shell.showsSettings() && !shell.showsOnboarding());
    return result;
}

TollinCommands::TollinCommands(ShellState& shell, WorkspaceCommandHooks workspace,
                               QObject* parent)
    : QObject(parent), m_shell(shell), m_workspace(std::move(workspace))
{
    // The inner lambda refers to the hook inside m_workspace rather than copying it, so callers
    // must pass m_workspace's members; the constructor's parameter has already been moved from. An
    // empty hook makes the command do nothing.
    auto call = [](const std::function<void()>& hook) {
        return [&hook] {
            if (hook)
                hook();
        };
    };
    m_settings = action(tr("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
                        [this] { m_shell.openSettings(); });
    // Without this, Qt on macOS may move the item out of File into the application menu, judging
    // by its text.
    m_settings->setMenuRole(QAction::NoRole);
    m_newProject = action(tr("New Project…"), QKeySequence(Qt::CTRL | Qt::Key_N),
                          [this] { m_shell.setShowsCreateProject(true); });
    m_newConversation = action(tr("New Conversation"), QKeySequence(Qt::CTRL | Qt::Key_T),
                               call(m_workspace.newConversation));
    m_openDemo = action(tr("Open Demo Transcript"), {}, call(m_workspace.openDemo));
    // Made without a title: refresh() sets Hide or Show Sidebar, and never disables this action.
    m_toggleSidebar = action({}, QKeySequence(Qt::CTRL | Qt::Key_Backslash),
                             [this] { m_shell.setSidebarVisible(!m_shell.sidebarVisible()); });
    m_home = action(tr("Home"), {}, call(m_workspace.goHome));
    m_library = action(tr("Library"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L),
                       call(m_workspace.goLibrary));
    m_back = action(tr("Back"), QKeySequence(Qt::CTRL | Qt::Key_BracketLeft),
                    call(m_workspace.goBack));
    m_forward = action(tr("Forward"), QKeySequence(Qt::CTRL | Qt::Key_BracketRight),
                       call(m_workspace.goForward));
    m_search = action(tr("Search"), QKeySequence(Qt::CTRL | Qt::Key_K),
                      [this] { m_shell.setShowsSearch(true); });
    // While Search is off its key does nothing: unclaimed, it went on to the text field with the
    // keyboard, where X11's key scheme reads Ctrl+K as delete-to-end-of-line. Live exactly when
    // Search is not, so the key never has two owners.
    m_searchKeyHolder = action({}, m_search->shortcut(), [] {});

    for (auto changed :
         {&ShellState::showsCreateProjectChanged, &ShellState::showsSearchChanged,
          &ShellState::showsRunTailChanged, &ShellState::showsSettingsChanged,
          &ShellState::showsOnboardingChanged, &ShellState::sidebarVisibleChanged})
        connect(&m_shell, changed, this, &TollinCommands::refresh);
    // Comes last because refresh() dereferences the actions made above.
    refresh();
}

QAction* TollinCommands::action(const QString& title, const QKeySequence& keys,
                                std::function<void()> run)
{
    auto* item = new QAction(title, this);
    item->setShortcut(keys);
    // The shortcuts belong to the whole window, whichever view has the focus.
    item->setShortcutContext(Qt::ApplicationShortcut);
    connect(item, &QAction::triggered, this, [item, run = std::move(run)] {
        // A shortcut can arrive between a change of state and the refresh that disables it.
        if (item->isEnabled())
            run();
    });
    return item;
}

// Adding an action to a menu or window does not pass ownership: the command actions stay children
// of this object, and quit stays with its owner. Each call adds a fresh set of menus, so call it
// once for a menu bar.
void TollinCommands::install(QMenuBar& menuBar, QAction* quit)
{
    // Outside the menus, on the window, so that its shortcut is live wherever the menus' are.
    if (QWidget* window = menuBar.window())
        window->addAction(m_searchKeyHolder);

    QMenu* file = menuBar.addMenu(tr("&File"));
    file->addAction(m_newProject);
    file->addAction(m_newConversation);
    file->addAction(m_openDemo);
    file->addSeparator();
    file->addAction(m_settings);
    file->addSeparator();
    file->addAction(quit);

    QMenu* view = menuBar.addMenu(tr("&View"));
    view->addAction(m_toggleSidebar);

    QMenu* go = menuBar.addMenu(tr("&Go"));
    go->addAction(m_home);
    go->addAction(m_library);
    go->addAction(m_back);
    go->addAction(m_forward);
    go->addSeparator();
    go->addAction(m_search);
}

void TollinCommands::refresh()
{
    // An empty hook counts as no, so without canGoBack the Back command stays disabled.
    auto ask = [](const std::function<bool()>& hook) { return hook && hook(); };
    const CommandEnablement enabled =
        commandEnablement(m_shell, {ask(m_workspace.hasCurrentProject),
                                    ask(m_workspace.canGoBack), ask(m_workspace.canGoForward)});
    m_settings->setEnabled(enabled.settings);
    m_newProject->setEnabled(enabled.newProject);
    m_newConversation->setEnabled(enabled.newConversation);
    m_openDemo->setEnabled(enabled.openDemo);
    m_home->setEnabled(enabled.home);
    m_library->setEnabled(enabled.library);
    m_back->setEnabled(enabled.back);
    m_forward->setEnabled(enabled.forward);
    m_search->setEnabled(enabled.search);
    // Qt treats one shortcut on two enabled actions as ambiguous and triggers neither. Both are
    // switched within the same call, so no key press is handled in between.
    m_searchKeyHolder->setEnabled(!enabled.search);
    m_toggleSidebar->setText(m_shell.sidebarVisible() ? tr("Hide Sidebar") : tr("Show Sidebar"));
}

void closeRunPaneOnLeavingScreen(Workspace& workspace, ShellState& shell, SearchPalette* palette,
                                 QObject* context)
{
    // The connection ends with context or the workspace. The shell is held by reference, so it
    // must outlive one of them.
    QObject::connect(&workspace, &Workspace::screenChanged, context,
                     [&shell] { shell.setShowsRunTail(false); });
    if (palette)
        QObject::connect(&workspace, &Workspace::screenChanged, palette,
                         &SearchPalette::forgetWaitingRun);
}

void installFailedLaunchMenus(QMenuBar& menuBar, QAction* quit)
{
    // Needs neither shell state nor workspace, so it works when no TollinCommands could be made.
    menuBar.addMenu(QObject::tr("&File"))->addAction(quit);
}

} // namespace tollin
