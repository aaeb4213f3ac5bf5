#include "OnboardingStart.h"

#include "LoopbackHTTPServer.h"
#include "ShellState.h"
#include "StoreSQL.h"
#include "TemplateArchive.h"
#include "Templates.h"
#include "TemporaryFolder.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThreadPool>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHTTPServer;
using test::ScopedEnvironment;
using test::TemporaryFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// How one start ended, once it has.
struct Ending {
    bool done = false;
    std::exception_ptr failure;
};

QCoro::Task<> awaitInto(QCoro::Task<> task, Ending* ending)
{
    try {
        co_await std::move(task);
    } catch (...) {
        ending->failure = std::current_exception();
    }
    ending->done = true;
}

bool settle(const Ending& ending)
{
    QDeadlineTimer deadline(10000);
    while (!ending.done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return ending.done;
}

template <typename Failure> bool endedWith(const Ending& ending)
{
    if (!ending.failure)
        return false;
    try {
        std::rethrow_exception(ending.failure);
    } catch (const Failure&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A workspace whose new projects go under `projects`, and a templates archive served over HTTP
// (TOLLIN_TEMPLATES_ARCHIVE) holding the nanochat template.
struct StartFixture {
    TemporaryFolder folder;
    fs::path database = folder / "db.sqlite";
    fs::path projects = folder / "Projects";
    fs::path archive = folder / "templates.tar.gz";
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(database);
    std::unique_ptr<Workspace> workspace;
    ShellState shell{false, std::nullopt};
    LoopbackHTTPServer server;
    ScopedEnvironment templates{"TOLLIN_TEMPLATES_ARCHIVE",
                                server.url("/templates.tar.gz").c_str()};
    std::vector<std::string> finished;

    StartFixture()
    {
        test::writeArchive(archive, {"templates-main/", "templates-main/gpt2-nanochat/",
                                     "templates-main/gpt2-nanochat/train.py",
                                     "templates-main/ticket-router/route.py"});
        std::ifstream file(archive, std::ios::binary);
        serve({200, std::string(std::istreambuf_iterator<char>(file), {}), {}, std::nullopt});
        workspace = std::make_unique<Workspace>(
            store, Harness::all(), Harness::claudeCode(),
            [](OutcomeHandler<std::map<std::string, std::string>> done) {
                done(Outcome<std::map<std::string, std::string>>::success({}));
            },
            false, std::nullopt, folder / "Runs", projects, nullptr);
    }
    ~StartFixture() { workspace->closeAll(); }

    void serve(LoopbackHTTPServer::Response response)
    {
        server.serve("/templates.tar.gz", std::move(response));
    }

    OnboardingStart start(std::optional<QString> scene = std::nullopt)
    {
        return OnboardingStart(
            *workspace, shell,
            [this](const OnboardingAnswers& answers) { finished.push_back(answers.email); },
            std::move(scene));
    }

    Ending run(Starter starter, CancelToken cancel = {},
               std::optional<QString> scene = std::nullopt)
    {
        Ending ending;
        awaitInto(start(scene).startTemplateProject(starter, cancel), &ending);
        EXPECT_TRUE(settle(ending));
        return ending;
    }
};

TEST(OnboardingStart, StartersAndTheirProjects)
{
    EXPECT_EQ(starterProject(Starter::piiRedactor),
              (StarterProject{"PII redactor", "pii-redactor"}));
    EXPECT_EQ(starterProject(Starter::nanochat),
              (StarterProject{"GPT-2 nanochat", "gpt2-nanochat"}));
    EXPECT_EQ(starterProject(Starter::ticketRouter),
              (StarterProject{"Ticket router", "ticket-router"}));
    EXPECT_EQ(starterProject(Starter::own), std::nullopt);
}

// Nothing is asked of the server either: the screenshot mode must not download.
TEST(OnboardingStart, OwnAndTheScreenshotModeMakeNothing)
{
    StartFixture f;
    Ending own = f.run(Starter::own);
    EXPECT_FALSE(own.failure);
    for (Starter starter : {Starter::piiRedactor, Starter::nanochat, Starter::ticketRouter}) {
        Ending ending = f.run(starter, {}, QString("home"));
        EXPECT_FALSE(ending.failure);
    }
    EXPECT_FALSE(fs::exists(f.projects));
    EXPECT_THAT(f.store->projects(), IsEmpty());
    EXPECT_THAT(f.server.requests(), IsEmpty());
}

TEST(OnboardingStart, FinishingRecordsOutsideTheScreenshotModeAndHidesTheIntroduction)
{
    for (bool screenshot : {false, true}) {
        SCOPED_TRACE(screenshot);
        StartFixture f;
        f.shell.setShowsOnboarding(true);
        int hidden = 0;
        QObject::connect(&f.shell, &ShellState::showsOnboardingChanged, [&] { ++hidden; });
        OnboardingStart start =
            f.start(screenshot ? std::optional<QString>("onboarding") : std::nullopt);
        OnboardingAnswers answers;
        answers.email = "ada@example.org";
        start.finishOnboarding(answers);
        EXPECT_FALSE(f.shell.showsOnboarding());
        EXPECT_EQ(f.finished, screenshot ? std::vector<std::string>{}
                                         : std::vector<std::string>{"ada@example.org"});
        // Finishing again while it is already down is a silent write.
        start.finishOnboarding({});
        EXPECT_EQ(hidden, 1);
    }
}

// Two starts at once each take their own folder; the projects follow as their installs end.
TEST(OnboardingStart, TwoNanochatStartsMakeTwoProjects)
{
    StartFixture f;
    Ending first, second;
    awaitInto(f.start().startTemplateProject(Starter::nanochat), &first);
    awaitInto(f.start().startTemplateProject(Starter::nanochat), &second);
    ASSERT_TRUE(settle(first));
    ASSERT_TRUE(settle(second));
    EXPECT_FALSE(first.failure);
    EXPECT_FALSE(second.failure);

    EXPECT_THAT(namesIn(f.projects), ElementsAre("GPT-2 nanochat", "GPT-2 nanochat 2"));
    for (const char* name : {"GPT-2 nanochat", "GPT-2 nanochat 2"})
        EXPECT_THAT(namesIn(f.projects / name), ElementsAre("train.py"));
    std::vector<std::string> folders;
    for (const Project& project : f.store->projects()) {
        EXPECT_EQ(project.name, "GPT-2 nanochat");
        ASSERT_EQ(project.folders.size(), 1u);
        folders.push_back(fs::path(project.folders[0]).filename().string());
        EXPECT_EQ(f.store->conversations(project.id).size(), 1u);
    }
    std::sort(folders.begin(), folders.end());
    EXPECT_THAT(folders, ElementsAre("GPT-2 nanochat", "GPT-2 nanochat 2"));
    EXPECT_EQ(f.workspace->screen().is(), Workspace::Screen::Case::conversation);
}

TEST(OnboardingStart, AFailedInstallLeavesNoFolder)
{
    struct Case {
        const char* what;
        Starter starter;
        LoopbackHTTPServer::Response response;
    } cases[] = {
        {"not found", Starter::nanochat, {404, "gone", {}, std::nullopt}},
        {"connection dropped", Starter::nanochat, {200, "", {}, std::nullopt, true}},
        {"no such template", Starter::piiRedactor, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartFixture f;
        if (c.response.status != 200 || c.response.closeWithoutAnswer)
            f.serve(c.response);
        Ending ending = f.run(c.starter);
        EXPECT_TRUE(ending.failure);
        EXPECT_FALSE(endedWith<CancelledError>(ending));
        EXPECT_THAT(namesIn(f.projects), IsEmpty());
        EXPECT_THAT(f.store->projects(), IsEmpty());
    }
}

TEST(OnboardingStart, AFailedDownloadIsTheInstallsOwnFailure)
{
    StartFixture f;
    f.serve({404, "gone", {}, std::nullopt});
    Ending ending = f.run(Starter::nanochat);
    ASSERT_TRUE(endedWith<Templates::Failure>(ending));
    try {
        std::rethrow_exception(ending.failure);
    } catch (const Templates::Failure& failure) {
        EXPECT_EQ(failure.message(), "The templates could not be downloaded: HTTP 404.");
    }
}

// The person leaves the introduction while the archive is still arriving.
TEST(OnboardingStart, CancellingDuringTheDownloadLeavesNoFolder)
{
    StartFixture f;
    std::ifstream file(f.archive, std::ios::binary);
    f.serve({200, std::string(std::istreambuf_iterator<char>(file), {}), {}, 10});
    CancelToken cancel;
    Ending ending;
    awaitInto(f.start().startTemplateProject(Starter::nanochat, cancel), &ending);
    ASSERT_TRUE(f.server.waitForRequests(1));
    EXPECT_THAT(namesIn(f.projects), ElementsAre("GPT-2 nanochat"));
    cancel.cancel();
    ASSERT_TRUE(settle(ending));
    EXPECT_TRUE(endedWith<CancelledError>(ending));
    EXPECT_THAT(namesIn(f.projects), IsEmpty());
    EXPECT_THAT(f.store->projects(), IsEmpty());
}

// The race of the cancellation with the end of the install: the install has filled the folder,
// and the cancellation lands before the start is resumed on the main thread. The folder still
// goes, and no project is made.
TEST(OnboardingStart, CancellingAfterTheInstallBeforeTheProjectLeavesNoFolder)
{
    StartFixture f;
    CancelToken cancel;
    Ending ending;
    awaitInto(f.start().startTemplateProject(Starter::nanochat, cancel), &ending);
    // No events are handled while waiting, so the start cannot resume before the cancellation.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_THAT(namesIn(f.projects / "GPT-2 nanochat"), ElementsAre("train.py"));
    cancel.cancel();
    ASSERT_TRUE(settle(ending));
    EXPECT_TRUE(endedWith<CancelledError>(ending));
    EXPECT_THAT(namesIn(f.projects), IsEmpty());
    EXPECT_THAT(f.store->projects(), IsEmpty());
}

// The template's files are the person's now: a failure to record the project keeps them.
TEST(OnboardingStart, AFailedProjectKeepsTheInstalledFolder)
{
    StartFixture f;
    test::executeSQL(f.database,
                     "CREATE TRIGGER refuse BEFORE INSERT ON project BEGIN "
                     "SELECT RAISE(ABORT, 'attempt to write a readonly database'); END;");
    Ending ending = f.run(Starter::nanochat);
    EXPECT_TRUE(ending.failure);
    EXPECT_FALSE(endedWith<CancelledError>(ending));
    EXPECT_THAT(namesIn(f.projects / "GPT-2 nanochat"), ElementsAre("train.py"));
    EXPECT_THAT(f.store->projects(), IsEmpty());
}

} // namespace
} // namespace tollin
