#include "ConversationScreen.h"
#include "Launch.h"
#include "LaunchArguments.h"
#include "MainWindow.h"
#include "Motion.h"
#include "Onboarding.h"
#include "Process.h"
#include "RootView.h"
#include "SettingsStore.h"
#include "SettingsView.h"
#include "Shell.h"
#include "SingleInstance.h"
#include "TollinApp.h"
#include "WindowCapture.h"

#include <QApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    // Before anything opens a file or a pipe: started with standard error closed, the pipe for
    // the termination signals would take its number, and the first line logged would quit us.
    tollin::openClosedStandardDescriptors();
    tollin::markProcessStart();
    // The screenshot mode's options are read from the arguments as given, before Qt takes its own.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    tollin::setLaunchArguments(arguments);
    if (const auto problem = tollin::captureArgumentsProblem()) {
        std::fprintf(stderr, "vandrel-tollin: %s\n", qPrintable(*problem));
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A write past a limit on the size of files (a ulimit of the shell that started us) fails
    // with EFBIG, which every write here reports, instead of ending the application with all it
    // has not saved yet. What we start gets the default handling back.
    tollin::surviveFileSizeLimit();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vandrel Tollin"));
    QApplication::setOrganizationName(QStringLiteral("Vandrel Labs"));
    QApplication::setDesktopFileName(QStringLiteral("vandrel-tollin"));
    tollin::useApplicationFont();
    tollin::catchQuitSignals();
    tollin::logStartStep("application made");

    bool anotherRuns = false;
    auto instance = tollin::claimDatabase(anotherRuns);
    if (anotherRuns) {
        // The copy that runs the database draws its own window, not the picture asked for here.
        if (tollin::argumentAfter(QStringLiteral("--tollin-capture"))) {
            std::fprintf(stderr,
                         "vandrel-tollin: could not capture the window: another Vandrel Tollin "
                         "runs this database\n");
            return 1;
        }
        return 0;
    }

    tollin::TollinApp app(
        [](tollin::TollinApp& app, QWidget* shown, const tollin::Workspace::Screen& screen) {
            return tollin::conversationScreen(shown, app.launch().workspace(), app.shell(),
                                              app.launch().settings().settings(), screen);
        },
        instance->failure());
    if (tollin::Shell* view = app.shellView()) {
        tollin::SettingControlHooks hooks;
        hooks.reduceMotion = !tollin::Motion::shared().allowed();
        hooks.resetOnboarding = [&app] { app.onboarding().reset(); };
        view->setSettingsView(new tollin::SettingsView(app.launch().workspace(), app.shell(),
                                                       app.launch().settings(), std::move(hooks),
                                                       app.preferences()));
    }
    QObject::connect(instance.get(), &tollin::SingleInstance::raiseRequested, &app,
                     [&app] { app.window().bringToFront(); });
    app.quitOnSignals();
    return app.run();
}
