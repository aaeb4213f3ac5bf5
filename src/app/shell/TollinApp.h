#pragma once

#include "OnboardingStart.h"
#include "SearchPalette.h"
#include "Workspace.h"

#include <QObject>

#include <functional>
#include <memory>

class QSettings;
class QSocketNotifier;

namespace tollin {

class Appearance;
class Launch;
class ScreenKeyHints;
class MainWindow;
class Onboarding;
class ReducedMotion;
class Shell;
class ShellState;
class SingleInstance;
class TollinCommands;
class WindowCapture;
class Workspace;
struct WorkspaceCommandHooks;

// The application: made once after the Qt application object, it makes in order the launch, the
// shell state and the window, and holds them for the whole run. Quitting (Ctrl+Q, the window's
// close button, SIGTERM, SIGINT) takes one path: every live session is closed, then the event
// loop ends with status 0, or 1 after a failed launch. Main thread only.
class TollinApp : public QObject {
    Q_OBJECT

public:
    // Makes the page of a conversation or demo screen, or keeps the one shown (given); none
    // leaves the screen's placeholder. The conversation view is given by the program, which sees
    // both it and the shell.
    using ConversationScreen =
        std::function<QWidget*(TollinApp& app, QWidget* shown, const Workspace::Screen& screen)>;

    // `lockFailure`: why the database's lock could not be taken (see claimDatabase); the launch
    // then fails with it and leaves the database alone.
    explicit TollinApp(ConversationScreen conversationScreen = {},
                       const QString& lockFailure = {});
    ~TollinApp() override;

    // Shows the window (and starts the capture of the screenshot mode); returns the exit status.
    int run();
    void quit();

    Launch& launch() const { return *m_launch; }
    ShellState& shell() const { return *m_shell; }
    MainWindow& window() const { return *m_window; }
    Onboarding& onboarding() const { return *m_onboarding; }
    // The window's content below the title bar; none when the launch failed.
    Shell* shellView() const { return m_shellView; }
    QSettings& preferences() const { return *m_preferences; }

    // Makes the signals caught by catchQuitSignals quit through the application's own path.
    void quitOnSignals();

private:
    void applySettings();
    void applyScene();
    void showScreen();
    OnboardingStart onboardingStart();
    QWidget* makeIntroduction();
    void showCreateProject();
    void showLibrary();
    void showPaper(const Paper& paper);
    static WorkspaceCommandHooks commandHooks(Workspace& workspace);
    static SearchPalette::Hooks paletteHooks(Workspace& workspace);

    ConversationScreen m_conversationScreen;
    std::unique_ptr<QSettings> m_preferences;
    std::unique_ptr<Onboarding> m_onboarding;
    std::unique_ptr<Appearance> m_appearance;
    std::unique_ptr<ReducedMotion> m_reducedMotion;
    std::unique_ptr<Launch> m_launch;
    std::unique_ptr<ShellState> m_shell;
    std::unique_ptr<MainWindow> m_window;
    Shell* m_shellView = nullptr;
    TollinCommands* m_commands = nullptr;
    ScreenKeyHints* m_keyHints = nullptr;
    WindowCapture* m_capture = nullptr;
    QSocketNotifier* m_signals = nullptr;
    bool m_quitting = false;
};

// Catches SIGTERM, SIGINT and SIGHUP (unless that was ignored when the process started) from now
// on; they wait until the application quits on them, so a signal that comes during the start is
// not lost. Called once, early in main.
void catchQuitSignals();

// Whether another application already runs this database: then it was asked to raise its window
// and this process should leave. Otherwise the returned guard must live as long as the process;
// its failure() says when the lock could not be taken at all, which the launch must report.
std::unique_ptr<SingleInstance> claimDatabase(bool& anotherRuns);

} // namespace tollin
