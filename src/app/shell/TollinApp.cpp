/*
 * Builds the application's parts, connects them, and carries them from the first window to the
 * exit. The constructor makes the launch first and adds the shell, sidebar, palette, commands and
 * screens only when the launch is ready; after a failed one the root view gets no content and only
 * the quit hook. From then on changes in the workspace and the shell state arrive as signals, and
 * showScreen() picks the page for the current screen. Quit requests from the window, the root view
 * and signals meet in quit(). catchQuitSignals() has to run before quitOnSignals(), which does
 * nothing without the pipe.
 */
#include "TollinApp.h"

#include "Appearance.h"
#include "ApplicationPalette.h"
#include "Launch.h"
#include "LibraryView.h"
#include "LinkOpener.h"
#include "LaunchArguments.h"
#include "Log.h"
#include "MainWindow.h"
#include "CreateProjectModal.h"
#include "HomeView.h"
#include "OnboardingView.h"
#include "Motion.h"
#include "Onboarding.h"
#include "OnboardingStart.h"
#include "PaperReader.h"
#include "Preferences.h"
#include "ProjectStore.h"
#include "ReducedMotion.h"
#include "PreferenceStore.h"
#include "RootView.h"
#include "ScreenKeyHints.h"
#include "ScreenshotScene.h"
#include "SearchPalette.h"
#include "SettingsApplication.h"
#include "SettingsStore.h"
#include "Shell.h"
#include "ShellState.h"
#include "SessionModel.h"
#include "Sidebar.h"
#include "Workspace.h"
#include "SingleInstance.h"
#include "TollinCommands.h"
#include "WindowCapture.h"

#include <QApplication>
#include <QDBusConnection>
#include <QSettings>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tollin {

namespace {

constexpr Logger kLog("app");

// The read end, then the write end, of the pipe that carries signals into the event loop; -1 while
// there is no pipe. Global because a signal handler gets no object to work on.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where little more than a plain write() is allowed, so the real work
// waits for the notifier in quitOnSignals(). The result is ignored: a full pipe already holds
// bytes that will wake the reader.
void onSignal(int number)
{
    const char byte = static_cast<char>(number);
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

TollinApp::TollinApp(ConversationScreen conversationScreen, const QString& lockFailure)
    : m_conversationScreen(std::move(conversationScreen))
{
    // Opened first, since the onboarding, the launch setup and the shell below all take the
    // preferences.
    m_preferences = Preferences::open();
    m_onboarding = std::make_unique<Onboarding>(*m_preferences, screenshotScene().has_value());
    m_appearance = std::make_unique<Appearance>(QDBusConnection::sessionBus(),
                                                &applyApplicationPalette);
    m_reducedMotion = std::make_unique<ReducedMotion>(
        QDBusConnection::sessionBus(), [](bool reduced) { Motion::shared().setReduced(reduced); });
    // Motion is frozen for a screenshot scene, so that a picture does not depend on the moment it
    // was taken.
    if (screenshotScene())
        Motion::shared().setFrozen(true);

    LaunchSetup setup = LaunchSetup::standard(*m_preferences);
    // The lock was tried before this object existed; its failure is handed on here so that the
    // launch can take it into account.
    setup.lockFailure = lockFailure;
    m_launch = Launch::make(setup);
    logStartStep("launch made");
    m_shell = std::make_unique<ShellState>();

    RootView::Hooks hooks;
    hooks.quit = [this] { quit(); };
    QWidget* content = nullptr;
    // Everything in this block needs the workspace or the settings of a ready launch. The hooks
    // are set here too, so a failed launch cannot reach applySettings() or applyScene() through
    // them.
    if (m_launch->isReady()) {
        hooks.applySettings = [this] { applySettings(); };
        hooks.applyScene = [this] { applyScene(); };
        hooks.sendLead = [this] { m_onboarding->startLead(); };
        m_shellView = new Shell(*m_shell, *m_preferences);
        content = m_shellView;
        m_shellView->setOnboardingView(makeIntroduction());
        // Each showing of the introduction (the settings may ask again) starts afresh.
        connect(m_shell.get(), &ShellState::showsOnboardingChanged, this, [this] {
            if (m_shell->showsOnboarding())
                m_shellView->setOnboardingView(makeIntroduction());
        });
        // Each showing of the sheet is a new one: empty, with the starting folders.
        m_shellView->setCreateProjectView(nullptr);
        connect(m_shell.get(), &ShellState::showsCreateProjectChanged, this,
                &TollinApp::showCreateProject);
        Workspace& workspace = m_launch->workspace();
        logStartStep("sidebar begun");
        m_shellView->setSidebar(new Sidebar(workspace, *m_shell));
        logStartStep("sidebar made");
        auto* palette =
            new SearchPalette(*m_shell, paletteHooks(workspace), PreferenceStore::shared());
        m_shellView->setSearchView(palette);
        m_commands = new TollinCommands(*m_shell, commandHooks(workspace));
        closeRunPaneOnLeavingScreen(workspace, *m_shell, palette, m_commands);
        // The commands depend on the screen, both history stacks and the sessions, for instance
        // whether going back is possible, so a change in any of them refreshes the commands.
        for (auto changed : {&Workspace::screenChanged, &Workspace::backStackChanged,
                             &Workspace::forwardStackChanged, &Workspace::sessionsChanged})
            connect(&workspace, changed, m_commands, &TollinCommands::refresh);
        // A conversation's page follows its session (made, or replaced by a change of agent),
        // its title and its project's name.
        for (auto changed : {&Workspace::screenChanged, &Workspace::sessionsChanged,
                             &Workspace::conversationsChanged, &Workspace::projectsChanged})
            connect(&workspace, changed, this, &TollinApp::showScreen);
        connect(&m_launch->settings(), &SettingsStore::settingsChanged, this,
                &TollinApp::showScreen);
        // The key bar names the keys of what holds them now: a question card or the run pane
        // that comes up or goes changes the list without a change of screen.
        m_keyHints = new ScreenKeyHints(
            workspace, m_shell.get(), [this] { return m_launch->settings().settings().send; },
            this);
        connect(m_keyHints, &ScreenKeyHints::listChanged, m_shellView,
                [this](KeyHintList list) { m_shellView->setKeyHints(keyHints(list)); });
        connect(&m_launch->settings(), &SettingsStore::settingsChanged, m_keyHints,
                &ScreenKeyHints::refresh);
        // listChanged tells only of later changes, so the first list is set by hand.
        m_shellView->setKeyHints(keyHints(m_keyHints->list()));
        // Draws the first page, for which no signal has come. It runs last in this block because
        // it uses the shell view made above.
        showScreen();
    }
    auto* root = new RootView(*m_launch, content, std::move(hooks));
    if (m_launch->isReady())
        connect(root, &RootView::appeared, this, [this] {
            m_launch->workspace().sleepIdleSessions();
        });
    // Made after the block above, so that it gets the finished root view and the commands.
    m_window = std::make_unique<MainWindow>(root, m_commands, [this] { quit(); });
    // Width and height are raised separately: 400 by 900 against a smallest size of 800 by 600
    // gives 800 by 900.
    if (auto size = windowSizeArgument())
        m_window->resize(size->expandedTo(m_window->minimumSizeHint()));
    logStartStep("window made");
}

TollinApp::~TollinApp()
{
    // The window goes first, while the launch and the shell state that its views refer to still
    // exist.
    m_window.reset();
    if (m_signals && signalPipe[0] >= 0) {
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        // Marks the pipe as gone, so that a later quitOnSignals() returns at once instead of
        // watching a closed descriptor.
        signalPipe[0] = signalPipe[1] = -1;
    }
}

// Turns termination signals into bytes in a pipe. It needs no event loop, so it can run early: a
// signal that arrives before quitOnSignals() waits in the pipe and is found once the notifier is
// running.
void catchQuitSignals()
{
    // The pipe has to exist before a handler that writes to it is installed. Non-blocking, so that
    // the handler cannot hang on a full pipe and the reading loop ends on an empty one;
    // close-on-exec, so that programs started from here do not inherit it. If it fails, the
    // signals keep the handling they had.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        kLog.error("could not watch for termination signals");
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed where the system allows it, rather than
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // The hang-up of the terminal that started us (closed, or its session ended) would otherwise
    // end the application at once, with the turns under way unsaved. Started under nohup, the
    // signal stays ignored.
    struct sigaction hangUp = {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &action, nullptr);
}

void TollinApp::quitOnSignals()
{
    if (signalPipe[0] < 0)
        return;
    m_signals = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signals, &QSocketNotifier::activated, this, [this] {
        char byte;
        // Empties the pipe, so that several signals lead to one call and the notifier does not
        // fire again for bytes left behind.
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        quit();
    });
}

// Shows the window and runs the event loop until something calls exit(); the status given there is
// returned. With a capture path among the arguments, the capture also ends the loop once it has
// finished.
int TollinApp::run()
{
    if (auto path = argumentAfter(QStringLiteral("--tollin-capture"))) {
        RootView* root = m_window->root();
        // The capture asks through this function whether the root view has appeared.
        m_capture = new WindowCapture(*m_window, *path, [root] { return root->hasAppeared(); },
                                      this);
        connect(m_capture, &WindowCapture::finished, this, [this](int status) {
            // A launch that failed shows its alert and no scene: the picture of the alert is
            // kept, and the application ends as a failed launch does, not as a capture made.
            if (const auto& failure = m_launch->failure()) {
                fprintf(stderr, "vandrel-tollin: %s %s\n", qPrintable(failure->message),
                        qPrintable(failure->advice));
                status = 1;
            }
            QCoreApplication::exit(status);
        });
        m_capture->start();
    }
    m_window->show();
    logStartStep("window shown");
    return QApplication::exec();
}

void TollinApp::quit()
{
    // A quit can be asked for from several places, and again while the sessions are closing. The
    // flag is set before closeAll(), so a request that arrives during it returns here.
    if (m_quitting)
        return;
    m_quitting = true;
    if (m_launch->isReady()) {
        // Stopped before the sessions are closed, so that the two do not work on the same sessions
        // at once.
        m_launch->workspace().stopSleepingIdleSessions();
        m_launch->workspace().closeAll();
    }
    // Every live session is closed (and its transcript saved) before the loop ends; runs are
    // processes of their own and go on.
    QCoreApplication::exit(m_launch->isReady() ? 0 : 1);
}

// Built anew for each call from references to the workspace and the shell state, so it may be used
// only after a ready launch.
OnboardingStart TollinApp::onboardingStart()
{
    return OnboardingStart(
        m_launch->workspace(), *m_shell,
        [this](const OnboardingAnswers& answers) { m_onboarding->finish(answers); },
        screenshotScene());
}

QWidget* TollinApp::makeIntroduction()
{
    // Starts at the step a screenshot asks for, or at the lab step when none is named or the name
    // is not known.
    const OnboardingStep step =
        onboardingStep(screenshotOnboardingStep()).value_or(OnboardingStep::lab);
    return new OnboardingView(
        step,
        [this](Starter starter, CancelToken cancel) {
            return onboardingStart().startTemplateProject(starter, std::move(cancel));
        },
        [this](const OnboardingAnswers& answers) {
            onboardingStart().finishOnboarding(answers);
        },
        m_launch->settings());
}

// Follows the shell state's flag in both directions. The sheet's own close callback only clears
// the flag; the change comes back here through showsCreateProjectChanged, and the first branch
// then removes the sheet.
void TollinApp::showCreateProject()
{
    if (!m_shell->showsCreateProject()) {
        m_shellView->setCreateProjectView(nullptr);
        return;
    }
    m_shellView->setCreateProjectView(new CreateProjectModal(
        [this] { m_shell->setShowsCreateProject(false); }, m_launch->workspace(),
        screenshotFolders(screenshotCreateFolders())));
}

void TollinApp::applySettings()
{
    SettingsStore& settings = m_launch->settings();
    Workspace& model = m_launch->workspace();
    WorkspaceSettingsHooks workspace;
    workspace.setStartsInAuto = [&model](bool value) { model.setStartsInAuto(value); };
    workspace.setLogsAgentTraffic = [&model](bool value) { model.setLogsAgentTraffic(value); };
    workspace.harnesses = [&model] { return model.harnesses(); };
    workspace.defaultHarness = [&model] { return model.defaultHarness(); };
    workspace.setDefaultHarness = [&model](const Harness& harness) {
        model.setDefaultHarness(harness);
    };
    // The qualifier is needed: inside this method the plain name finds the member, not the free
    // function.
    tollin::applySettings(settings.settings(), workspace, *m_appearance);
}

void TollinApp::applyScene()
{
    if (!screenshotScene())
        return;
    const auto appearance = argumentAfter(QStringLiteral("--tollin-appearance"));
    // Any other value, or no argument at all, leaves the appearance unforced.
    if (appearance == QStringLiteral("light"))
        m_appearance->setForced(false);
    else if (appearance == QStringLiteral("dark"))
        m_appearance->setForced(true);
    applyScreenshotScene(m_launch->workspace(), *m_shell, PreferenceStore::shared());
}

// The hooks hold the workspace by reference, so it must outlive the palette that calls them.
SearchPalette::Hooks TollinApp::paletteHooks(Workspace& workspace)
{
    SearchPalette::Hooks hooks;
    // Workspace::searchIndex reads only the store, which may be read from any thread.
    hooks.searchIndex = [&workspace] { return workspace.searchIndex(); };
    hooks.open = [&workspace](const SearchResult::Destination& destination) {
        return workspace.open(destination);
    };
    hooks.tree = [&workspace](const std::string& projectID) { return workspace.tree(projectID); };
    return hooks;
}

WorkspaceCommandHooks TollinApp::commandHooks(Workspace& workspace)
{
    using Screen = Workspace::Screen;
    WorkspaceCommandHooks hooks;
    hooks.hasCurrentProject = [&workspace] { return workspace.currentProject().has_value(); };
    hooks.canGoBack = [&workspace] { return workspace.canGoBack(); };
    hooks.canGoForward = [&workspace] { return workspace.canGoForward(); };
    // The new conversation goes into the project of the one on screen. On other screens, or when
    // no project is found for it, nothing happens.
    hooks.newConversation = [&workspace] {
        const std::string* shown = workspace.screen().conversationId();
        if (!shown)
            return;
        if (auto project = workspace.project(*shown)) {
            try {
                workspace.newConversation(project->id);
            } catch (const std::exception& error) {
                // Caught here because exceptions must not pass through Qt's event handling; the
                // failure is logged and the screen stays as it is.
                kLog.error("could not start a conversation: {}", error.what());
            }
        }
    };
    hooks.openDemo = [&workspace] { workspace.navigate(Screen::demo()); };
    hooks.goHome = [&workspace] { workspace.navigate(Screen::home()); };
    hooks.goLibrary = [&workspace] { workspace.navigate(Screen::library()); };
    hooks.goBack = [&workspace] { workspace.goBack(); };
    hooks.goForward = [&workspace] { workspace.goForward(); };
    return hooks;
}

// Brings the page in line with the workspace's screen. It runs on many signals, often with the
// same screen as before, so the branches for the library, a paper, home and the placeholder keep a
// page that already fits; replacing it would lose what the page holds, such as its scroll
// position.
void TollinApp::showScreen()
{
    Workspace& workspace = m_launch->workspace();
    const Workspace::Screen& screen = workspace.screen();
    using Case = Workspace::Screen::Case;
    // Only the placeholder at the end uses this title; the library, paper and home screens return
    // before it.
    QString title = tr("Home");
    switch (screen.is()) {
    case Case::home:
        break;
    case Case::library:
        title = tr("Library");
        break;
    case Case::paper:
        title = QString::fromStdString(screen.paperShown()->title);
        break;
    case Case::conversation:
        if (workspace.existingSession(*screen.conversationId())) {
            auto conversation = workspace.conversation(*screen.conversationId());
            title = conversation ? QString::fromStdString(conversation->title) : QString();
        }
        break;
    case Case::demo:
        title = tr("Demo transcript");
        break;
    }
    if (screen.is() == Case::library) {
        showLibrary();
        return;
    }
    if (screen.is() == Case::paper) {
        showPaper(*screen.paperShown());
        return;
    }
    if ((screen.is() == Case::conversation || screen.is() == Case::demo) && m_conversationScreen) {
        // The factory gets the page now shown along with the screen. When it returns null, or no
        // factory was given, the placeholder below is used.
        if (QWidget* page = m_conversationScreen(*this, m_shellView->screen(), screen)) {
            m_shellView->setScreen(page);
            return;
        }
    }
    if (screen.is() == Case::home) {
        if (!qobject_cast<HomeView*>(m_shellView->screen()))
            m_shellView->setScreen(new HomeView(
                workspace, [this] { m_shell->setShowsCreateProject(true); }));
        return;
    }
    auto* placeholder = qobject_cast<PlaceholderView*>(m_shellView->screen());
    if (!placeholder || placeholder->title() != title)
        m_shellView->setScreen(new PlaceholderView(title));
}

void TollinApp::showLibrary()
{
    // One library page serves all calls while it is shown, so a signal during a search does not
    // rebuild it.
    if (qobject_cast<LibraryView*>(m_shellView->screen()))
        return;
    auto* page = new LibraryView(m_launch->workspace(), PreferenceStore::shared());
    page->setSidebarVisible(m_shell->sidebarVisible());
    // The page is the context, so the connection ends with it and the captured pointer is not used
    // afterwards.
    connect(m_shell.get(), &ShellState::sidebarVisibleChanged, page,
            [this, page] { page->setSidebarVisible(m_shell->sidebarVisible()); });
    connect(page, &LibraryView::showSidebarRequested, m_shell.get(),
            [this] { m_shell->setSidebarVisible(true); });
    // A picture of the page waits for the search under way.
    Library& library = m_launch->workspace().library();
    // Shared by the copies of the function below: one PendingLoad exists while a search runs and
    // none otherwise. Repeated signals during a search keep the one already held.
    auto pending = std::make_shared<std::unique_ptr<PendingLoad>>();
    auto follow = [pending, &library] {
        if (library.results().state != Library::Results::State::searching)
            pending->reset();
        else if (!*pending)
            *pending = std::make_unique<PendingLoad>();
    };
    connect(&library, &Library::resultsChanged, page, follow);
    // Called once by hand, since a search may already be under way and would give no signal until
    // its next change.
    follow();
    m_shellView->setScreen(page);
}

void TollinApp::showPaper(const Paper& paper)
{
    // Every paper gets a reader of its own; the same paper drawn again keeps its reader.
    if (auto* reader = qobject_cast<PaperReader*>(m_shellView->screen());
        reader && reader->paper().id == paper.id)
        return;
    auto* page = new PaperReader(m_launch->workspace(), paper,
                                 [](const QUrl& url) { LinkOpener::desktop().open(url); });
    page->setSidebarVisible(m_shell->sidebarVisible());
    connect(m_shell.get(), &ShellState::sidebarVisibleChanged, page,
            [this, page] { page->setSidebarVisible(m_shell->sidebarVisible()); });
    connect(page, &PaperReader::showSidebarRequested, m_shell.get(),
            [this] { m_shell->setSidebarVisible(true); });
    // A picture of the page waits for the PDF and its first pages.
    auto pending = std::make_shared<std::unique_ptr<PendingLoad>>(std::make_unique<PendingLoad>());
    // Unlike the library's, this hold begins with the page, since a new reader still has its PDF
    // to load. Once let go it is not taken again.
    connect(page, &PaperReader::settledChanged, page, [pending, page] {
        if (page->isSettled())
            pending->reset();
    });
    // Lets go of the hold when the reader is destroyed before it has settled; a picture would
    // otherwise go on waiting for it.
    connect(page, &QObject::destroyed, [pending] { pending->reset(); });
    m_shellView->setScreen(page);
}

// Tries the database's lock, with three outcomes. Lock taken: anotherRuns is false and there is no
// failure. Held by another process: anotherRuns is true and that process is asked to raise its
// window. Lock could not be tried: anotherRuns is false and failure() gives the reason. The caller
// has to keep the returned guard while it uses the database, since destroying it closes the lock
// file and gives up the lock.
std::unique_ptr<SingleInstance> claimDatabase(bool& anotherRuns)
{
    auto guard = std::make_unique<SingleInstance>(ProjectStore::defaultDatabaseURL(),
                                                  SingleInstance::standardFolder());
    anotherRuns = !guard->isPrimary() && guard->failure().isEmpty();
    if (!guard->failure().isEmpty())
        kLog.error("could not take the database's lock: {}", guard->failure().toStdString());
    // An unanswered request is only logged; anotherRuns stays true, because the lock is still held
    // elsewhere.
    if (anotherRuns && !guard->askPrimaryToRaise())
        kLog.error("could not reach the running application");
    return guard;
}

} // namespace tollin
