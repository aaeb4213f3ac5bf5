#pragma once

#include <QMainWindow>

#include <functional>

class QAction;

namespace tollin {

class RootView;
class TollinCommands;

// The application's one window, "Vandrel Tollin": the root view as its content, the menus of the
// launch (all of them when it is ready, Quit alone after a failure) and the quit path that its
// close button, Ctrl+Q and the termination signals share.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow(RootView* root, TollinCommands* commands, std::function<void()> quit,
               QWidget* parent = nullptr);

    RootView* root() const { return m_root; }
    QAction* quitAction() const { return m_quit; }
    // Brings the window to the front, out of the task bar as it was left there (a later launch
    // asked for it, or a notification was clicked).
    void bringToFront();

    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 800;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    RootView* m_root;
    QAction* m_quit;
    std::function<void()> m_quitPath;
};

} // namespace tollin
