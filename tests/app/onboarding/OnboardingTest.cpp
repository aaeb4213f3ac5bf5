#include "Onboarding.h"

#include "LogCapture.h"
#include "LoopbackHTTPServer.h"
#include "Preferences.h"
#include "TemporaryFolder.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tollin {
namespace {

using test::LogCapture;
using test::LoopbackHTTPServer;
using test::ScopedEnvironment;
using test::TemporaryFolder;

struct OnboardingFixture {
    TemporaryFolder folder;
    QSettings preferences{QString::fromStdString((folder / "preferences.ini").string()),
                          QSettings::IniFormat};

    QStringList keys() const
    {
        QStringList all = preferences.allKeys();
        all.sort();
        return all;
    }
};

OnboardingAnswers withAddress(std::string email)
{
    OnboardingAnswers answers;
    answers.email = std::move(email);
    answers.places = {TrainingPlace::cloud};
    return answers;
}

TEST(Onboarding, FinishRecordsTheIntroductionAndKeepsAnswersOtherThanTheDefault)
{
    OnboardingFixture f;
    Onboarding onboarding(f.preferences, false);
    QSignalSpy leads(&onboarding, &Onboarding::leadEnded);

    f.preferences.setValue("onboarding.leadSent", true);
    onboarding.finish(withAddress("ada@example.org"));
    EXPECT_TRUE(f.preferences.value("onboarding.done").toBool());
    EXPECT_FALSE(f.preferences.contains("onboarding.leadSent"));
    EXPECT_EQ(onboarding.storedAnswers(), withAddress("ada@example.org"));
    EXPECT_TRUE(leads.count() == 1 || leads.wait(5000));

    // The empty default keeps what an earlier introduction stored, and still owes the lead.
    f.preferences.setValue("onboarding.leadSent", true);
    onboarding.finish(OnboardingAnswers());
    EXPECT_EQ(onboarding.storedAnswers(), withAddress("ada@example.org"));
    EXPECT_FALSE(f.preferences.contains("onboarding.leadSent"));
    EXPECT_TRUE(leads.count() == 2 || leads.wait(5000));

    onboarding.reset();
    EXPECT_EQ(f.keys(), QStringList());
    EXPECT_EQ(onboarding.storedAnswers(), std::nullopt);
}

// The preferences stay open for the whole run while their file may be removed (the person
// clears the configuration folder) or opened up to others. An introduction finished afterwards
// still writes its e-mail address into a file only its owner reads.
TEST(Onboarding, FinishKeepsTheAddressPrivateWhenTheFileWentOrWasOpenedUp)
{
    for (bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "removed" : "opened up");
        TemporaryFolder folder;
        ScopedEnvironment config("XDG_CONFIG_HOME", (folder / "config").c_str());
        std::unique_ptr<QSettings> preferences = Preferences::open();
        preferences->setValue("sidebarWidth", 300);
        preferences->sync();
        const std::filesystem::path file = Preferences::file();
        if (removed)
            std::filesystem::remove_all(file.parent_path());
        else
            ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

        Onboarding onboarding(*preferences, false);
        onboarding.finish(withAddress("ada@example.org"));
        // What the event loop would write at its next turn.
        preferences->sync();
        EXPECT_EQ(preferences->status(), QSettings::NoError);
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        QSettings reread(preferences->fileName(), QSettings::IniFormat);
        EXPECT_EQ(Onboarding(reread, false).storedAnswers(), withAddress("ada@example.org"));
    }
}

TEST(Onboarding, TheScreenshotModeRecordsNothingButStillResets)
{
    OnboardingFixture f;
    f.preferences.setValue("onboarding.answers",
                           QByteArray::fromStdString(encodedAnswers(withAddress("a@b.co"))));
    f.preferences.setValue("onboarding.leadSent", true);
    Onboarding onboarding(f.preferences, true);
    QSignalSpy leads(&onboarding, &Onboarding::leadEnded);

    onboarding.finish(withAddress("ada@example.org"));
    EXPECT_EQ(f.keys(), QStringList({"onboarding.answers", "onboarding.leadSent"}));
    EXPECT_EQ(onboarding.storedAnswers(), withAddress("a@b.co"));
    QCoreApplication::processEvents();
    EXPECT_EQ(leads.count(), 0);

    onboarding.reset();
    EXPECT_EQ(f.keys(), QStringList());
}

TEST(Onboarding, UnreadableStoredAnswersReadAsNone)
{
    OnboardingFixture f;
    Onboarding onboarding(f.preferences, false);
    for (const QVariant& stored :
         {QVariant(QStringLiteral(R"({"places":[],"email":"a@b.co","idea":""})")),
          QVariant(QByteArray("not json")), QVariant(true)}) {
        f.preferences.setValue("onboarding.answers", stored);
        EXPECT_EQ(onboarding.storedAnswers(), std::nullopt) << stored.toString().toStdString();
    }
    // Read back from the file, not only from QSettings' cache.
    f.preferences.setValue("onboarding.answers",
                           QByteArray::fromStdString(encodedAnswers(withAddress("a@b.co"))));
    f.preferences.sync();
    QSettings reread(f.preferences.fileName(), QSettings::IniFormat);
    Onboarding again(reread, false);
    EXPECT_EQ(again.storedAnswers(), withAddress("a@b.co"));
}

// Answers with every field, as a finished introduction stores them.
OnboardingAnswers fullAnswers()
{
    OnboardingAnswers answers;
    answers.agent = "Codex";
    answers.places = {TrainingPlace::ownGPUs, TrainingPlace::mac};
    answers.email = "ada@example.org";
    answers.starter = Starter::own;
    answers.idea = "a tiny model";
    return answers;
}

const char* const kGoldenBody =
    R"({"email":"ada@example.org","metadata":{"agent":"Codex","idea":"a tiny model",)"
    R"("places":["mac","own-gpus"],"starter":"own"},"source":"tollin"})";

// A lead service on the loopback address under a base path, and answers that owe it a lead.
struct LeadFixture : OnboardingFixture {
    LoopbackHTTPServer server;
    ScopedEnvironment address{"VANDREL_API_URL", server.url("/base").c_str()};
    LogCapture log;
    Onboarding onboarding{preferences, false};

    LeadFixture()
    {
        onboarding.setLeadTimeout(std::chrono::seconds(1));
        store(fullAnswers());
        LogCapture::clear();
    }
    void store(const OnboardingAnswers& answers)
    {
        preferences.setValue("onboarding.answers",
                             QByteArray::fromStdString(encodedAnswers(answers)));
    }
    void send() { QCoro::waitFor(onboarding.sendLead()); }
    bool sent() const { return preferences.value("onboarding.leadSent").toBool(); }
};

// What each answer of the service leaves behind: the flag (settled or owed again), the log, and
// whether the next start sends again.
TEST(OnboardingLead, OutcomesOfTheRequest)
{
    struct Case {
        const char* what;
        std::optional<LoopbackHTTPServer::Response> response; // none: nobody listens
        bool settled;
        const char* logged; // the start of the one line, or nullptr for none
    } cases[] = {
        {"200", LoopbackHTTPServer::Response{200, "{}", {}, {}}, true, nullptr},
        {"422", LoopbackHTTPServer::Response{422, "", {}, {}}, true,
         "onboarding: the control plane refused the lead"},
        {"503", LoopbackHTTPServer::Response{503, "", {}, {}}, false,
         "onboarding: the lead was not left: HTTP 503"},
        {"stall", LoopbackHTTPServer::Response{200, "{}", {}, 0}, false,
         "onboarding: the lead was not left: "},
        {"refused", std::nullopt, false, "onboarding: the lead was not left: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LeadFixture f;
        std::optional<ScopedEnvironment> nobody;
        std::string unreachable;
        if (c.response) {
            f.server.serve("/base/api/leads", *c.response);
        } else {
            LoopbackHTTPServer gone;
            unreachable = gone.url();
        }
        if (!c.response)
            nobody.emplace("VANDREL_API_URL", unreachable.c_str());
        f.send();
        EXPECT_EQ(f.sent(), c.settled);
        const auto lines = LogCapture::lines();
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind(c.logged, 0), 0u) << lines[0];
            if (std::string(c.what) == "stall" || std::string(c.what) == "refused") {
                EXPECT_GT(lines[0].size(), std::string(c.logged).size());
            }
        } else {
            EXPECT_TRUE(lines.empty());
        }
        if (!c.response)
            continue;
        f.server.releaseStalled();
        const auto requests = f.server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/base/api/leads");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        EXPECT_EQ(requests[0].header("Accept"), "application/json");
        EXPECT_EQ(requests[0].body, kGoldenBody);

        // The next start: a settled lead is not sent again, an owed one is.
        f.server.serve("/base/api/leads", {200, "", {}, {}});
        f.send();
        EXPECT_EQ(f.server.requests().size(), c.settled ? 1u : 2u);
        EXPECT_TRUE(f.sent());
    }
}

// No request at all: without a service address (one line says why), in the screenshot mode,
// without an address of the person's, without stored answers.
TEST(OnboardingLead, NothingIsSentWhenNoLeadIsOwedOrNoServiceIsSet)
{
    struct Case {
        const char* what;
        std::function<void(LeadFixture&)> prepare;
        bool logsWhy;
    } cases[] = {
        {"no service", [](LeadFixture&) { ::unsetenv("VANDREL_API_URL"); }, true},
        {"an empty service", [](LeadFixture&) { ::setenv("VANDREL_API_URL", "", 1); }, true},
        {"no address",
         [](LeadFixture& f) {
             OnboardingAnswers answers = fullAnswers();
             answers.email.clear();
             f.store(answers);
         },
         false},
        {"no answers", [](LeadFixture& f) { f.preferences.remove("onboarding.answers"); }, false},
        {"already sent",
         [](LeadFixture& f) { f.preferences.setValue("onboarding.leadSent", true); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LeadFixture f;
        f.server.serve("/base/api/leads", {200, "", {}, {}});
        c.prepare(f);
        f.send();
        EXPECT_TRUE(f.server.requests().empty());
        EXPECT_EQ(LogCapture::lines(),
                  c.logsWhy ? std::vector<std::string>{"onboarding: no lead service is set "
                                                       "(VANDREL_API_URL), so the answers stay on "
                                                       "this computer"}
                            : std::vector<std::string>{});
    }

    LeadFixture f;
    f.server.serve("/base/api/leads", {200, "", {}, {}});
    Onboarding screenshot(f.preferences, true);
    QCoro::waitFor(screenshot.sendLead());
    screenshot.finish(fullAnswers());
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.server.requests().empty());
}

// A service address without a scheme ("leads.example.org/base") would be taken for plain http
// by the transfer, which then carries the person's address unencrypted. It is a failed transfer
// instead: nothing leaves the computer, the lead stays owed and one line says why. The proxy the
// environment names stands in for the network: it sees every plain http request.
TEST(OnboardingLead, AServiceAddressWithoutASchemeSendsNothing)
{
    for (const char* base : {"leads.example.org/base", "//leads.example.org/base"}) {
        SCOPED_TRACE(base);
        LeadFixture f;
        f.server.serve("/base/api/leads", {200, "{}", {}, {}});
        ScopedEnvironment proxy("http_proxy", f.server.url().c_str());
        ScopedEnvironment noProxy("no_proxy", nullptr);
        ScopedEnvironment noProxyUpper("NO_PROXY", nullptr);
        ScopedEnvironment address("VANDREL_API_URL", base);
        f.send();
        EXPECT_TRUE(f.server.requests().empty());
        EXPECT_FALSE(f.sent());
        EXPECT_EQ(LogCapture::lines(),
                  std::vector<std::string>{"onboarding: the lead was not left: the lead service's "
                                           "address (VANDREL_API_URL) names no scheme"});
    }
}

// A send that began before a reset or a later finish does not settle the lead those owe.
TEST(OnboardingLead, AnOldSendDoesNotSettleALaterIntroduction)
{
    for (bool finishAgain : {false, true}) {
        SCOPED_TRACE(finishAgain);
        LeadFixture f;
        f.onboarding.setLeadTimeout(std::chrono::seconds(10));
        f.server.serve("/base/api/leads", {200, "{}", {}, 1});
        QSignalSpy ended(&f.onboarding, &Onboarding::leadEnded);
        f.onboarding.startLead();
        ASSERT_TRUE(f.server.waitForRequests(1));
        if (finishAgain) {
            // The new introduction's own send is answered with 503 and leaves the lead owed.
            f.server.serve("/base/api/leads", {503, "", {}, {}});
            f.onboarding.finish(fullAnswers());
            ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 1; }));
        } else {
            f.onboarding.reset();
            f.store(fullAnswers());
        }
        f.server.releaseStalled();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == (finishAgain ? 2 : 1); }));
        EXPECT_FALSE(f.sent());
    }
}

// Runs the task, started and dropped as startLead() does, and marks its end.
QCoro::Task<> endsInto(QCoro::Task<> task, bool& ended)
{
    co_await std::move(task);
    ended = true;
}

// The application may quit while the service stalls: the send ends at once, settles nothing and
// logs nothing.
TEST(OnboardingLead, QuittingDuringASendEndsIt)
{
    LeadFixture f;
    f.onboarding.setLeadTimeout(std::chrono::seconds(30));
    f.server.serve("/base/api/leads", {200, "{}", {}, 0});
    auto leaving = std::make_unique<Onboarding>(f.preferences, false);
    leaving->setLeadTimeout(std::chrono::seconds(30));
    bool ended = false;
    endsInto(leaving->sendLead(), ended);
    ASSERT_TRUE(f.server.waitForRequests(1));
    QElapsedTimer clock;
    clock.start();
    leaving.reset();
    // At once, inside the object's end: the event loop may not turn again.
    EXPECT_TRUE(ended);
    // The transfer notices within about a second; the task then returns without its object.
    QThreadPool::globalInstance()->waitForDone(10000);
    QCoreApplication::processEvents();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(f.sent());
    EXPECT_TRUE(LogCapture::lines().empty());
}

} // namespace
} // namespace tollin
