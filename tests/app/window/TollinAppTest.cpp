#include "TollinApp.h"

#include "CreateProjectModal.h"
#include "FileSizeLimit.h"
#include "HomeView.h"
#include "Launch.h"
#include "LaunchArguments.h"
#include "LoopbackHTTPServer.h"
#include "MainWindow.h"
#include "OnboardingView.h"
#include "Preferences.h"
#include "ProjectStore.h"
#include "RootView.h"
#include "Shell.h"
#include "ShellState.h"
#include "SingleInstance.h"
#include "TemplateArchive.h"
#include "TemporaryFolder.h"
#include "WindowCapture.h"
#include "Workspace.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace tollin {
namespace {

using test::ScopedEnvironment;
using test::TemporaryFolder;

namespace fs = std::filesystem;

// The application as a person starts it, on a database and settings of its own.
struct Program {
    TemporaryFolder folder;
    QProcess process;

    explicit Program(const fs::path& database)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TOLLIN_DATABASE_PATH", QString::fromStdString(database.string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder / "config").string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((folder / "data").string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(folder.path().string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("TZ", "UTC");
        environment.insert("LANG", "C.UTF-8");
        environment.insert("ASAN_OPTIONS", "detect_leaks=0");
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        process.setProcessEnvironment(environment);
    }

    // Sets a variable of the program's environment.
    void setEnvironment(const QString& name, const QString& value)
    {
        QProcessEnvironment environment = process.processEnvironment();
        environment.insert(name, value);
        process.setProcessEnvironment(environment);
    }

    // A later start on the same database: it shares the runtime folder of the first, where the
    // lock lies.
    void startsAfter(const Program& first)
    {
        setEnvironment("XDG_RUNTIME_DIR", QString::fromStdString(first.folder.path().string()));
    }

    // The lock on the database is taken once the application catches the termination signals.
    void waitForLock()
    {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& entry : fs::directory_iterator(folder.path()))
                    if (entry.path().extension() == ".lock")
                        return true;
                return false;
            },
            30000));
    }

    int run(const QStringList& arguments, int milliseconds = 60000)
    {
        process.start(TOLLIN_APP_EXECUTABLE, arguments);
        EXPECT_TRUE(process.waitForFinished(milliseconds)) << process.readAllStandardError().toStdString();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

TEST(TollinApp, CapturesTheWindowInBothAppearances)
{
    TemporaryFolder folder;
    {
        ProjectStore store(folder / "tollin.sqlite");
        const Project tollin = store.createProject("vandrel-tollin", {"/src/vandrel-tollin"});
        store.createProject("rubric", {"/src/rubric"});
        store.createConversation(tollin.id, "Fix the eval suite", "Claude Code");
        store.createConversation(tollin.id, "Sweep the learning rates", "Codex");
    }
    // Beside the test program, where a person can look at them.
    const QString grabs = QCoreApplication::applicationDirPath() + "/grabs";
    QDir().mkpath(grabs);
    for (const char* appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        Program program(folder / "tollin.sqlite");
        const QString picture = grabs + "/window-" + appearance + ".png";
        const int status = program.run({"--tollin-screen", "home", "--tollin-appearance", appearance,
                                        "--tollin-window-size", "1100x700", "--tollin-capture",
                                        picture});
        ASSERT_EQ(status, 0) << program.process.readAllStandardError().toStdString();
        QImage image(picture);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(1100, 700));
        // Dark pictures are dark: the paper in the middle of the window.
        const int lightness = QColor(image.pixel(800, 400)).lightness();
        EXPECT_EQ(lightness > 128, std::string(appearance) == "light") << lightness;
    }
}

// The screenshot mode on an empty database: the demo data is seeded, the scene applied and the
// picture written, for scenes with and without their own views, in both appearances.
TEST(TollinApp, CapturesScreenshotScenes)
{
    const QString grabs = QCoreApplication::applicationDirPath() + "/grabs";
    QDir().mkpath(grabs);
    struct Scene {
        QStringList arguments;
        const char* appearance;
    };
    const Scene scenes[] = {
        {{"--tollin-screen", "search", "--tollin-search-query", "eval"}, "light"},
        {{"--tollin-screen", "search", "--tollin-search-query", "eval"}, "dark"},
        {{"--tollin-screen", "sidebar-collapsed"}, "dark"},
        {{"--tollin-screen", "run", "--tollin-run-expanded", "log"}, "light"},
        {{"--tollin-screen", "settings", "--tollin-settings-pane", "agents"}, "dark"},
        {{"--tollin-screen", "create"}, "light"},
        {{"--tollin-screen", "model-switcher"}, "dark"},
    };
    for (const Scene& scene : scenes) {
        const QString name = scene.arguments.join('-').remove("--tollin-") + "-" +
                             scene.appearance;
        SCOPED_TRACE(name.toStdString());
        TemporaryFolder folder;
        Program program(folder / "tollin.sqlite");
        const QString picture = grabs + "/scene-" + name + ".png";
        QFile::remove(picture);
        QStringList arguments = scene.arguments;
        arguments << "--tollin-appearance" << scene.appearance << "--tollin-window-size"
                  << "1100x700" << "--tollin-capture" << picture;
        ASSERT_EQ(program.run(arguments), 0) << program.process.readAllStandardError().toStdString();
        QImage image(picture);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(1100, 700));
        // The demo data went into the empty database.
        ProjectStore store(folder / "tollin.sqlite");
        EXPECT_EQ(store.projects().size(), 2u);
        // Not one flat colour: the window was drawn.
        const QColor corner = image.pixelColor(5, 5);
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; y += 7)
            for (int x = 0; x < image.width() && !drawn; x += 7)
                drawn = image.pixelColor(x, y) != corner;
        EXPECT_TRUE(drawn);
        const int lightness = QColor(image.pixel(1000, 650)).lightness();
        EXPECT_EQ(lightness > 128, std::string(scene.appearance) == "light") << lightness;
    }
}

TEST(TollinApp, CaptureThatCannotBeWrittenFails)
{
    TemporaryFolder folder;
    Program program(folder / "tollin.sqlite");
    const int status = program.run({"--tollin-screen", "home", "--tollin-capture",
                                    QString::fromStdString((folder / "no" / "such" / "x.png").string())});
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(program.process.readAllStandardError().contains("could not write"));
}

// A capture whose launch failed (the database cannot be opened: a folder holds its name) has no
// scene to picture: the alert is pictured, and the application ends as the failed launch it is,
// told, rather than as a capture made.
TEST(TollinApp, CaptureOfAFailedLaunchFails)
{
    TemporaryFolder folder;
    fs::create_directory(folder / "tollin.sqlite");
    Program program(folder / "tollin.sqlite");
    const fs::path picture = folder / "home.png";
    EXPECT_EQ(program.run({"--tollin-screen", "home", "--tollin-capture",
                           QString::fromStdString(picture.string())}),
              1);
    EXPECT_TRUE(program.process.readAllStandardError().contains(
        "vandrel-tollin: Vandrel Tollin could not open its database."));
    EXPECT_TRUE(fs::is_directory(folder / "tollin.sqlite"));
}

// A picture asked for in a way that cannot be met (no path, a size that is none, or one too large
// to draw) is refused at once, told, before the database is touched: it is neither taken at
// another size and reported as written, nor waited for by a window that never closes, nor does
// the drawing of a window far too large end the application.
TEST(TollinApp, CaptureArgumentsThatCannotBeMetAreRefused)
{
    struct Case {
        QStringList arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"--tollin-capture"}, "--tollin-capture needs the path of the picture to write"},
        {{"--tollin-window-size", "0x0"}, "not \"0x0\""},
        {{"--tollin-window-size", "-5x10"}, "not \"-5x10\""},
        {{"--tollin-window-size", "abc"}, "not \"abc\""},
        {{"--tollin-window-size", "99999x99999"}, "each a whole number from 1 to 8192"},
        {{"--tollin-window-size", "1100x700x"}, "not \"1100x700x\""},
        {{"--tollin-capture", "@PICTURE@", "--tollin-window-size"},
         "--tollin-window-size needs a size WIDTHxHEIGHT"},
    };
    for (const Case& testCase : cases) {
        TemporaryFolder folder;
        const QString picture = QString::fromStdString((folder / "scene.png").string());
        QStringList arguments{"--tollin-screen", "home"};
        for (const QString& argument : testCase.arguments)
            arguments << (argument == "@PICTURE@" ? picture : argument);
        if (!arguments.contains("--tollin-capture"))
            arguments << "--tollin-capture" << picture;
        SCOPED_TRACE(arguments.join(' ').toStdString());
        Program program(folder / "tollin.sqlite");
        EXPECT_EQ(program.run(arguments, 20000), 1);
        const QString error = QString::fromLocal8Bit(program.process.readAllStandardError());
        EXPECT_TRUE(error.contains(testCase.message)) << error.toStdString();
        EXPECT_FALSE(fs::exists(folder / "scene.png"));
        EXPECT_FALSE(fs::exists(folder / "tollin.sqlite"));
    }
}

// A limit on the size of files, set in the shell that starts the application (some shared
// machines set one): a picture that passes it fails as a write that could not be made, told,
// with nothing left at its path. It is neither kept cut short as if it were whole, nor does the
// signal such a write raises end the application.
TEST(TollinApp, ACapturePastAFileSizeLimitFailsAndLeavesNoPicture)
{
    TemporaryFolder folder;
    ProjectStore(folder / "tollin.sqlite").createProject("vision", {"/src/vision"});
    Program program(folder / "tollin.sqlite");
    // As the shell's `ulimit -f` leaves it: the limit, and the signal at its default. Room for
    // the database's shared memory (32 KiB), not for a picture this large (some 75 KiB).
    program.process.setChildProcessModifier([] {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 40 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_DFL);
    });
    const fs::path picture = folder / "large.png";
    const int status = program.run({"--tollin-screen", "home", "--tollin-window-size", "4000x3000",
                                    "--tollin-capture", QString::fromStdString(picture.string())});
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(program.process.readAllStandardError().contains("could not write"));
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find("large.png"), std::string::npos)
            << entry.path();
    // The database is whole.
    EXPECT_EQ(ProjectStore(folder / "tollin.sqlite").projects().size(), 1u);
}

// A picture that the disk takes but for its last bytes, which are written only as the file is
// closed, or one that fails from its first bytes on: each fails, told, with nothing at its path.
TEST(WindowCapture, APictureNotWrittenWholeFailsAndLeavesNothing)
{
    QImage image(300, 300, QImage::Format_RGB32);
    std::uint32_t noise = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, noise = noise * 1664525u + 1013904223u);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "png"));
    for (qsizetype room : {png.size() - 100, qsizetype(0)}) {
        SCOPED_TRACE(room);
        TemporaryFolder folder;
        const fs::path picture = folder / "noise.png";
        std::optional<QString> problem;
        {
            test::FileSizeLimit limit(static_cast<rlim_t>(room));
            problem = WindowCapture::write(image, QString::fromStdString(picture.string()));
        }
        ASSERT_TRUE(problem);
        EXPECT_TRUE(problem->startsWith("could not write " +
                                        QString::fromStdString(picture.string()) + ": "))
            << problem->toStdString();
        EXPECT_TRUE(fs::is_empty(folder.path()));
    }
}

// SIGTERM quits through the application's own path: 0 after a good start, 1 after a failed one.
// A lock file that cannot be made (a folder holds its name) is such a failure, shown to the
// person; it is not taken for another copy that runs the database, nor is the database touched.
TEST(TollinApp, TerminationSignalQuits)
{
    struct Case {
        const char* name;
        bool databaseIsFolder;
        bool lockIsFolder;
        int status;
    };
    for (const Case& c : {Case{"ready", false, false, 0}, Case{"failed", true, false, 1},
                          Case{"lock not made", false, true, 1}}) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const fs::path database = folder / "tollin.sqlite";
        if (c.databaseIsFolder)
            fs::create_directories(database);
        Program program(database);
        if (c.lockIsFolder)
            fs::create_directories(program.folder /
                                   (SingleInstance::key(database).toStdString() + ".lock"));
        program.process.start(TOLLIN_APP_EXECUTABLE, QStringList());
        ASSERT_TRUE(program.process.waitForStarted());
        if (c.lockIsFolder) {
            // The failure is told once the signals are caught.
            QByteArray errors;
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    errors += program.process.readAllStandardError();
                    return errors.contains("could not take the database's lock");
                },
                30000))
                << errors.toStdString();
        } else {
            program.waitForLock();
        }
        ASSERT_EQ(program.process.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(program.process.processId()), SIGTERM);
        ASSERT_TRUE(program.process.waitForFinished(30000));
        EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process.exitCode(), c.status);
        if (c.lockIsFolder) {
            EXPECT_FALSE(fs::exists(database));
        }
    }
}

// The signals of the terminal that started the application quit as SIGTERM and Ctrl+Q do: the
// terminal closing (SIGHUP) and Ctrl+C in it. Started under nohup, the hang-up stays ignored: the
// application goes on, and a later start finds it and leaves.
TEST(TollinApp, TerminalSignalsQuitThroughTheApplication)
{
    struct Case {
        const char* name;
        int signal;
        bool hangUpIgnored;
    };
    for (const Case& c : {Case{"interrupt", SIGINT, false}, Case{"hang-up", SIGHUP, false},
                          Case{"hang-up under nohup", SIGHUP, true}}) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        Program program(folder / "tollin.sqlite");
        if (c.hangUpIgnored)
            program.process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
        program.process.start(TOLLIN_APP_EXECUTABLE, QStringList());
        ASSERT_TRUE(program.process.waitForStarted());
        program.waitForLock();
        ::kill(static_cast<pid_t>(program.process.processId()), c.signal);
        if (c.hangUpIgnored) {
            Program second(folder / "tollin.sqlite");
            second.startsAfter(program);
            EXPECT_EQ(second.run({}, 20000), 0);
            ASSERT_EQ(program.process.state(), QProcess::Running);
            program.process.terminate();
        }
        ASSERT_TRUE(program.process.waitForFinished(30000));
        EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process.exitCode(), 0);
    }
}

// A second start on the same database leaves at once (after asking the first to come forward);
// the first goes on.
TEST(TollinApp, SecondLaunchOnOneDatabaseLeaves)
{
    TemporaryFolder folder;
    Program first(folder / "tollin.sqlite");
    first.process.start(TOLLIN_APP_EXECUTABLE, QStringList());
    ASSERT_TRUE(first.process.waitForStarted());
    first.waitForLock();
    Program second(folder / "tollin.sqlite");
    second.startsAfter(first);
    EXPECT_EQ(second.run({}, 20000), 0);
    EXPECT_EQ(first.process.state(), QProcess::Running);
    first.process.terminate();
    EXPECT_TRUE(first.process.waitForFinished(30000));
}

// A picture asked of a database that another copy runs: the copy that runs it keeps its window,
// and the capture fails, told, instead of ending as if the picture had been written.
TEST(TollinApp, CaptureOfADatabaseAnotherCopyRunsFails)
{
    TemporaryFolder folder;
    Program first(folder / "tollin.sqlite");
    first.process.start(TOLLIN_APP_EXECUTABLE, {"--tollin-screen", "home"});
    ASSERT_TRUE(first.process.waitForStarted());
    first.waitForLock();
    Program second(folder / "tollin.sqlite");
    second.startsAfter(first);
    const fs::path picture = second.folder / "home.png";
    EXPECT_EQ(second.run({"--tollin-screen", "home", "--tollin-capture",
                          QString::fromStdString(picture.string())},
                         20000),
              1);
    EXPECT_TRUE(second.process.readAllStandardError().contains(
        "could not capture the window: another Vandrel Tollin runs this database"));
    EXPECT_FALSE(fs::exists(picture));
    EXPECT_EQ(first.process.state(), QProcess::Running);
    first.process.terminate();
    EXPECT_TRUE(first.process.waitForFinished(30000));
}

// Started with its standard streams closed (by a launcher, or `>&- 2>&-`), the application runs as
// any other: what it logs must not land in the files and pipes it opens first (its pipe for the
// termination signals would read a line of the log as a signal to quit).
TEST(TollinApp, StartedWithoutStandardStreamsItRunsOn)
{
    TemporaryFolder folder;
    Program first(folder / "tollin.sqlite");
    // Every step of the start is logged.
    first.setEnvironment("TOLLIN_LOG_LEVEL", "debug");
    first.process.setChildProcessModifier([] {
        for (int fd = 0; fd <= 2; ++fd)
            ::close(fd);
    });
    first.process.start(TOLLIN_APP_EXECUTABLE, QStringList());
    ASSERT_TRUE(first.process.waitForStarted());
    first.waitForLock();
    // A later start is answered once the first serves its event loop, past its whole start.
    Program second(folder / "tollin.sqlite");
    second.startsAfter(first);
    EXPECT_EQ(second.run({}, 20000), 0);
    EXPECT_FALSE(first.process.waitForFinished(2000)) << "the application quit on its own";
    ASSERT_EQ(first.process.state(), QProcess::Running);
    first.process.terminate();
    ASSERT_TRUE(first.process.waitForFinished(30000));
    EXPECT_EQ(first.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process.exitCode(), 0);
}

// The first minute of a newcomer, in the application itself: a new home and database, the
// introduction skipped, the home screen's "New project", a name typed into the sheet, and the
// project's first conversation on the screen.
TEST(TollinApp, APersonOnANewDatabaseAddsAProjectThroughTheSheet)
{
    TemporaryFolder home;
    ScopedEnvironment homeVariable("HOME", home.path().c_str());
    ScopedEnvironment config("XDG_CONFIG_HOME", (home / ".config").c_str());
    ScopedEnvironment data("XDG_DATA_HOME", (home / ".local" / "share").c_str());
    ScopedEnvironment database("TOLLIN_DATABASE_PATH", nullptr);
    ScopedEnvironment leads("VANDREL_API_URL", nullptr);
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    setLaunchArguments({"vandrel-tollin"});
    {
        TollinApp app;
        ASSERT_TRUE(app.launch().isReady());
        app.window().show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.window().root()->hasAppeared(); }));
        ASSERT_TRUE(app.shell().showsOnboarding());

        auto* introduction = app.window().findChild<OnboardingView*>();
        ASSERT_NE(introduction, nullptr);
        QTest::mouseClick(introduction->skipButton(), Qt::LeftButton);
        EXPECT_FALSE(app.shell().showsOnboarding());
        EXPECT_TRUE(Preferences::open()->value("onboarding.done").toBool());

        auto* homeView = qobject_cast<HomeView*>(app.shellView()->screen());
        ASSERT_NE(homeView, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return homeView->isVisible(); }));
        QTest::mouseClick(homeView->newProjectCard(), Qt::LeftButton);
        ASSERT_TRUE(app.shell().showsCreateProject());
        auto* sheet = app.window().findChild<CreateProjectModal*>();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }));
        EXPECT_EQ(sheet->nameField()->placeholderText(), "Project name");
        QTest::keyClicks(sheet->nameField(), "Tiny GPT");
        QTest::mouseClick(sheet->createButton(), Qt::LeftButton);

        EXPECT_FALSE(app.shell().showsCreateProject());
        Workspace& workspace = app.launch().workspace();
        ASSERT_EQ(workspace.projects().size(), 1u);
        EXPECT_EQ(workspace.projects()[0].name, "Tiny GPT");
        EXPECT_EQ(workspace.projects()[0].folders,
                  std::vector<std::string>{(home / "VandrelTollin" / "Tiny GPT").string()});
        EXPECT_TRUE(fs::is_directory(home / "VandrelTollin" / "Tiny GPT"));
        const std::string* shown = workspace.screen().conversationId();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(workspace.conversation(*shown)->projectID, workspace.projects()[0].id);
        EXPECT_EQ(qobject_cast<HomeView*>(app.shellView()->screen()), nullptr);

        // A new showing of the sheet starts empty again.
        app.shell().setShowsCreateProject(true);
        auto* again = app.window().findChild<CreateProjectModal*>();
        ASSERT_NE(again, nullptr);
        EXPECT_NE(again, sheet);
        EXPECT_EQ(again->name(), "");
        app.shell().setShowsCreateProject(false);
        app.quit();
    }
    setLaunchArguments({});
    // The next start goes straight to the work: the introduction was done.
    EXPECT_TRUE(ShellState().showsOnboarding() == false);
}

// The first start of all, as a person walks it: an empty database shows the introduction; its
// keys lead through every step to the starter, and "GPT-2 nanochat" with Return ends in that
// project's first conversation, its template fetched from a loopback archive.
TEST(TollinApp, AFirstStartEndsInTheStartersProject)
{
    TemporaryFolder home;
    const fs::path archive = home / "templates.tar.gz";
    test::writeArchive(archive, {"templates-main/", "templates-main/gpt2-nanochat/",
                                 "templates-main/gpt2-nanochat/train.py"});
    std::ifstream archiveFile(archive, std::ios::binary);
    test::LoopbackHTTPServer server;
    server.serve("/templates.tar.gz",
                 {200, std::string(std::istreambuf_iterator<char>(archiveFile), {}), {},
                  std::nullopt});
    ScopedEnvironment templates("TOLLIN_TEMPLATES_ARCHIVE",
                                server.url("/templates.tar.gz").c_str());
    ScopedEnvironment homeVariable("HOME", home.path().c_str());
    ScopedEnvironment config("XDG_CONFIG_HOME", (home / ".config").c_str());
    ScopedEnvironment data("XDG_DATA_HOME", (home / ".local" / "share").c_str());
    ScopedEnvironment database("TOLLIN_DATABASE_PATH", nullptr);
    ScopedEnvironment leads("VANDREL_API_URL", nullptr);
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    setLaunchArguments({"vandrel-tollin"});
    {
        TollinApp app;
        ASSERT_TRUE(app.launch().isReady());
        app.window().show();
        app.window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app.window()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.window().root()->hasAppeared(); }));
        ASSERT_TRUE(app.shell().showsOnboarding());
        auto* introduction = app.window().findChild<OnboardingView*>();
        ASSERT_NE(introduction, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != nullptr; }));
        auto press = [](int key) {
            QWidget* target = QApplication::focusWidget();
            ASSERT_NE(target, nullptr);
            QTest::keyClick(target, Qt::Key(key));
        };
        for (int step = 1; step <= 5; ++step) {
            press(Qt::Key_Return);
            ASSERT_EQ(int(introduction->step()), step);
        }
        press(Qt::Key_2);
        ASSERT_EQ(introduction->answers().starter, Starter::nanochat);
        press(Qt::Key_Return);

        Workspace& workspace = app.launch().workspace();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.shell().showsOnboarding(); }, 20000));
        EXPECT_TRUE(Preferences::open()->value("onboarding.done").toBool());
        ASSERT_EQ(workspace.projects().size(), 1u);
        const fs::path folder = home / "VandrelTollin" / "GPT-2 nanochat";
        EXPECT_EQ(workspace.projects()[0].name, "GPT-2 nanochat");
        EXPECT_EQ(workspace.projects()[0].folders, std::vector<std::string>{folder.string()});
        EXPECT_TRUE(fs::is_regular_file(folder / "train.py"));
        const std::string* shown = workspace.screen().conversationId();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(workspace.conversation(*shown)->projectID, workspace.projects()[0].id);
        EXPECT_EQ(qobject_cast<HomeView*>(app.shellView()->screen()), nullptr);
        app.quit();
    }
    setLaunchArguments({});
}

} // namespace
} // namespace tollin
