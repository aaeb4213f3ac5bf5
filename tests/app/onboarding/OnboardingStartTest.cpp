#include "OnboardingStart.h"

#include "StarterFixture.h"
#include "StoreSQL.h"
#include "Templates.h"

#include <QThreadPool>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHTTPServer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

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
    StartEnding own = f.run(Starter::own);
    EXPECT_FALSE(own.failure);
    for (Starter starter : {Starter::piiRedactor, Starter::nanochat, Starter::ticketRouter}) {
        StartEnding ending = f.run(starter, {}, QString("home"));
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
    StartEnding first, second;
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
        StartEnding ending = f.run(c.starter);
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
    StartEnding ending = f.run(Starter::nanochat);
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
    f.serve({200, f.archiveBytes(), {}, 10});
    CancelToken cancel;
    StartEnding ending;
    awaitInto(f.start().startTemplateProject(Starter::nanochat, cancel), &ending);
    ASSERT_TRUE(f.server.waitForRequests(1));
    EXPECT_THAT(namesIn(f.projects), ElementsAre("GPT-2 nanochat"));
    cancel.cancel();
    ASSERT_TRUE(settle(ending));
    EXPECT_TRUE(endedWith<CancelledError>(ending));
    EXPECT_THAT(namesIn(f.projects), IsEmpty());
    EXPECT_THAT(f.store->projects(), IsEmpty());
}

// The application quits while the archive is still arriving: the introduction's end cancels the
// start, the event loop has ended so the start is never resumed, and the pool's work runs to its
// end as the application object goes. The folder must go all the same.
TEST(OnboardingStart, QuittingDuringTheDownloadLeavesNoFolder)
{
    StartFixture f;
    f.serve({200, f.archiveBytes(), {}, 10});
    CancelToken cancel;
    StartEnding ending;
    awaitInto(f.start().startTemplateProject(Starter::nanochat, cancel), &ending);
    ASSERT_TRUE(f.server.waitForRequests(1));
    cancel.cancel();
    // No events are handled while waiting, as after the application's loop has ended.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_THAT(namesIn(f.projects), IsEmpty());
    EXPECT_THAT(f.store->projects(), IsEmpty());
    ASSERT_TRUE(settle(ending)); // the start ends before the workspace it holds goes
}

// The workspace goes, as the application quits, while the archive is still arriving: the start
// ends with it, cancelled, at once and without the event loop, which no longer turns.
TEST(OnboardingStart, TheWorkspacesEndEndsAStartStillInstalling)
{
    StartFixture f;
    f.serve({200, f.archiveBytes(), {}, 10});
    CancelToken cancel;
    StartEnding ending;
    awaitInto(f.start().startTemplateProject(Starter::nanochat, cancel), &ending);
    ASSERT_TRUE(f.server.waitForRequests(1));
    cancel.cancel();
    f.workspace->closeAll();
    f.workspace.reset();
    EXPECT_TRUE(ending.done);
    EXPECT_TRUE(endedWith<CancelledError>(ending));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_THAT(namesIn(f.projects), IsEmpty());
}

// The application quits as the install ends: the install fills the folder, but the event loop has
// stopped before the start resumes, and the workspace goes before anything makes the project.
// Whether the install ended before the workspace went, or only after it (so that the
// cancellation came after the install last looked), the folder goes and no project is made.
TEST(OnboardingStart, QuittingAsTheInstallEndsLeavesNoFolder)
{
    for (bool endsFirst : {true, false}) {
        SCOPED_TRACE(endsFirst);
        StartFixture f;
        if (!endsFirst)
            f.serve({200, f.archiveBytes(), {}, 10});
        StartEnding ending;
        awaitInto(f.start().startTemplateProject(Starter::nanochat), &ending);
        ASSERT_TRUE(f.server.waitForRequests(1));
        // No events are handled from here on, as after the application's loop has ended.
        if (endsFirst) {
            QThreadPool::globalInstance()->waitForDone();
            ASSERT_THAT(namesIn(f.projects / "GPT-2 nanochat"), ElementsAre("train.py"));
        }
        f.workspace->closeAll();
        f.workspace.reset();
        EXPECT_TRUE(endedWith<CancelledError>(ending));
        f.server.releaseStalled();
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_THAT(namesIn(f.projects), IsEmpty());
        EXPECT_THAT(f.store->projects(), IsEmpty());
    }
}

// The race of the cancellation with the end of the install: the install has filled the folder,
// and the cancellation lands before the start is resumed on the main thread. The folder still
// goes, and no project is made.
TEST(OnboardingStart, CancellingAfterTheInstallBeforeTheProjectLeavesNoFolder)
{
    StartFixture f;
    CancelToken cancel;
    StartEnding ending;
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
    StartEnding ending = f.run(Starter::nanochat);
    EXPECT_TRUE(ending.failure);
    EXPECT_FALSE(endedWith<CancelledError>(ending));
    EXPECT_THAT(namesIn(f.projects / "GPT-2 nanochat"), ElementsAre("train.py"));
    EXPECT_THAT(f.store->projects(), IsEmpty());
}

} // namespace
} // namespace tollin
