#include "MainWindow.h"

#include "RootView.h"
#include "TollinCommands.h"

#include <QAction>
#include <QCloseEvent>
#include <QIcon>
#include <QMenuBar>

namespace tollin {

MainWindow::MainWindow(RootView* root, TollinCommands* commands, std::function<void()> quit,
                       QWidget* parent)
    : QMainWindow(parent), m_root(root), m_quitPath(std::move(quit))
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Vandrel Tollin"));
    setWindowIcon(QIcon(QStringLiteral(":/tollin/app/vandrel-tollin.svg")));
    // No minimum of its own: the window's layout takes the root view's (960 by 600) and adds the
    // menu bar, which a minimum of 960 by 600 for the whole window would cut into.
    setCentralWidget(root);
    resize(defaultWidth, defaultHeight);

    m_quit = new QAction(tr("Quit"), this);
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setShortcutContext(Qt::ApplicationShortcut);
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, this, [this] {
        if (m_quitPath)
            m_quitPath();
    });
    if (commands) {
        commands->setParent(this);
        commands->install(*menuBar(), m_quit);
    } else {
        installFailedLaunchMenus(*menuBar(), m_quit);
    }
}

void MainWindow::bringToFront()
{
    // Out of the task bar as it was left there: showNormal would also undo a maximized window.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The window is the application: closing it quits through the one path, which ends the
    // sessions before the event loop stops.
    event->ignore();
    if (m_quitPath)
        m_quitPath();
}

} // namespace tollin
