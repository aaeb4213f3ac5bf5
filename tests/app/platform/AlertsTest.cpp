#include "Alerts.h"

#include "TemporaryFolder.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Runs under dbus-run-session: the fake notification server and the fake logind below take their
// names on that private bus, on a connection of their own, and the notifier speaks to them there.

namespace tollin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
// The store's run; the name alone means the test's own Run inside a fixture.
using StoredRun = tollin::Run;

const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Posted {
        uint id;
        QString application;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    std::vector<Posted> posted;
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};
    bool holdsReplies = false; // the server that never answers
    std::vector<QDBusMessage> held;

public slots:
    QStringList GetCapabilities(const QDBusMessage& message)
    {
        if (holdsReplies) {
            message.setDelayedReply(true);
            held.push_back(message.createReply(capabilities));
            return {};
        }
        return capabilities;
    }
    uint Notify(const QString& application, uint, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int)
    {
        const uint id = 40 + uint(posted.size());
        posted.push_back({id, application, summary, body, actions, hints});
        return id;
    }
};

class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogind() override
    {
        for (int fd : m_readEnds)
            ::close(fd);
    }

    QStringList lastCall;
    int calls = 0;
    bool delaysReplies = false;

    // Inhibitors whose descriptor someone still holds open: a closed one hangs up its pipe.
    int held() const
    {
        int open = 0;
        for (int fd : m_readEnds) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 0) == 0)
                ++open;
        }
        return open;
    }

    void answerDelayed(QDBusConnection bus)
    {
        for (const QDBusMessage& reply : m_delayed)
            bus.send(reply);
        m_delayed.clear(); // our copies of the descriptors go with them
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode, const QDBusMessage& message)
    {
        ++calls;
        lastCall = {what, who, why, mode};
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        m_readEnds.push_back(ends[0]);
        QDBusUnixFileDescriptor writeEnd(ends[1]); // keeps a copy of its own
        ::close(ends[1]);
        if (delaysReplies) {
            message.setDelayedReply(true);
            m_delayed.push_back(message.createReply(QVariant::fromValue(writeEnd)));
            return {};
        }
        return writeEnd;
    }

private:
    std::vector<int> m_readEnds;
    std::vector<QDBusMessage> m_delayed;
};

StoredRun runOf(const std::string& id, StoredRun::Status status, std::int64_t number = 1)
{
    StoredRun run;
    run.id = id;
    run.projectID = "P";
    run.experimentID = "E";
    run.number = number;
    run.status = status;
    return run;
}

class AlertsTest : public ::testing::Test {
protected:
    AlertsTest()
    {
        fakes.registerObject(kNotificationsPath, &notifications, QDBusConnection::ExportAllSlots);
        fakes.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind,
                             QDBusConnection::ExportAllSlots);
        EXPECT_TRUE(fakes.registerService(QStringLiteral("org.freedesktop.Notifications")));
        EXPECT_TRUE(fakes.registerService(QStringLiteral("org.freedesktop.login1")));
        test::writeTestFile(supplies / "AC" / "type", "Mains\n");
        test::writeTestFile(supplies / "AC" / "online", "1\n");

        hooks.settings = [this] { return settings; };
        hooks.activeRuns = [this]() -> std::optional<std::vector<StoredRun>> {
            if (!storeReadable)
                return std::nullopt;
            return activeRuns;
        };
        hooks.runDetails = [this](const std::string& id) -> std::optional<AlertsHooks::RunDetails> {
            auto found = runs.find(id);
            if (!storeReadable)
                found = runs.end();
            if (found == runs.end())
                return std::nullopt;
            return AlertsHooks::RunDetails{found->second, node};
        };
        hooks.projectName = [this](const std::string& id) -> std::optional<std::string> {
            if (id == "P")
                return projectName;
            return std::nullopt;
        };
        hooks.conversationTitle = [this](const std::string& id) -> std::optional<std::string> {
            if ((id == "C1" || id == "C2") && !removed.count(id))
                return conversationTitle;
            return std::nullopt;
        };
        hooks.liveAgentName = [](const std::string& id) -> std::optional<std::string> {
            if (id == "C1")
                return "Codex";
            return std::nullopt;
        };
        hooks.hasWorkingAgent = [this] { return workingAgent; };
        hooks.openConversation = [this](const std::string& id) { opened.push_back(id); };
        hooks.setTurnEndHook = [this](AlertsHooks::TurnEndHandler handler) {
            turnEndHook = std::move(handler);
        };
        hooks.applicationIsActive = [this] { return active; };
        hooks.activateApplication = [this] { ++activations; };
        hooks.playSound = [this](const std::string& name) { sounds.push_back(name); };
    }

    ~AlertsTest() override
    {
        fakes.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        fakes.unregisterService(QStringLiteral("org.freedesktop.login1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fakes"));
    }

    Alerts& alerts()
    {
        if (!m_alerts) {
            m_alerts = std::make_unique<Alerts>(hooks, QDBusConnection::sessionBus(),
                                                QDBusConnection::sessionBus());
            m_alerts->setPowerSupplies(supplies);
        }
        return *m_alerts;
    }

    // Lets the bus carry every message under way.
    void settle() { QTest::qWait(200); }

    bool waitForPosts(size_t count)
    {
        return QTest::qWaitFor([&] { return notifications.posted.size() >= count; }, 3000);
    }

    void click(uint id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            kNotificationsPath, QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        fakes.send(signal);
    }

    QDBusConnection fakes =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fakes"));
    FakeNotificationServer notifications;
    FakeLogind logind;
    test::TemporaryFolder folder;
    std::filesystem::path supplies = folder / "power_supply";

    AlertsHooks hooks;
    TollinSettings settings;
    std::string projectName = "Rubric";
    std::string conversationTitle = "Fix the eval suite";
    bool storeReadable = true;
    std::vector<StoredRun> activeRuns;
    std::map<std::string, StoredRun> runs;
    std::optional<Experiment> node =
        Experiment{"E", "P", {}, "cosine-warmup", "", "Cosine warmup", "", "", false, {}};
    bool workingAgent = false;
    bool active = false;
    std::set<std::string> removed; // conversations gone from the workspace
    std::vector<std::string> opened;
    int activations = 0;
    std::vector<std::string> sounds;
    AlertsHooks::TurnEndHandler turnEndHook;

private:
    std::unique_ptr<Alerts> m_alerts;
};

TEST_F(AlertsTest, ATurnEndInTheBackgroundNotifies)
{
    alerts().start();
    ASSERT_TRUE(turnEndHook);
    turnEndHook("C1", StopReason(StopReason::Case::endTurn));
    ASSERT_TRUE(waitForPosts(1));
    const auto& posted = notifications.posted[0];
    EXPECT_EQ(posted.application, "Vandrel Tollin");
    EXPECT_EQ(posted.summary, "Fix the eval suite");
    EXPECT_EQ(posted.body, "Codex finished its turn.");
    EXPECT_TRUE(posted.actions.contains("default"));
    EXPECT_THAT(sounds, ElementsAre("Glass"));
}

TEST_F(AlertsTest, WhatATurnEndPostsAndPlays)
{
    struct Case {
        const char* name;
        std::string conversation;
        std::string reason;
        bool active;
        bool notifyTurns;
        std::string sound;
        std::optional<QString> body; // none: nothing posted
        bool plays;
    };
    const std::vector<Case> cases = {
        {"limit", "C1", "max_tokens", false, true, "Glass",
         "Codex stopped at its limit for one turn.", true},
        {"requests", "C1", "max_turn_requests", false, true, "Glass",
         "Codex stopped at its limit for one turn.", true},
        {"refusal", "C1", "refusal", false, true, "Glass", "Codex declined.", true},
        {"unknown word", "C1", "paused", false, true, "Glass", "Codex finished its turn.", true},
        {"no live session", "C2", "end_turn", false, true, "Glass", "The agent finished its turn.",
         true},
        {"silent", "C1", "end_turn", false, true, "none", "Codex finished its turn.", false},
        {"cancelled", "C1", "cancelled", false, true, "Glass", std::nullopt, true},
        {"frontmost", "C1", "end_turn", true, true, "Glass", std::nullopt, true},
        {"turns off", "C1", "end_turn", false, false, "Tink", std::nullopt, true},
        {"unknown conversation", "C9", "end_turn", false, true, "Glass", std::nullopt, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        notifications.posted.clear();
        sounds.clear();
        active = each.active;
        settings.notifyTurns = each.notifyTurns;
        settings.sound = each.sound;
        alerts().turnEnded(each.conversation, StopReason(each.reason));
        settle();
        if (each.body) {
            ASSERT_EQ(notifications.posted.size(), 1u);
            EXPECT_EQ(notifications.posted[0].body, *each.body);
        } else {
            EXPECT_THAT(notifications.posted, IsEmpty());
        }
        EXPECT_EQ(sounds,
                  each.plays ? std::vector<std::string>{each.sound} : std::vector<std::string>{});
    }
}

TEST_F(AlertsTest, AClickOpensTheConversationOfATurnNotification)
{
    alerts().turnEnded("C1", StopReason("end_turn"));
    ASSERT_TRUE(waitForPosts(1));
    settle();
    click(notifications.posted[0].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return activations == 1; }, 3000));
    EXPECT_THAT(opened, ElementsAre("C1"));

    // A run's notification only brings the window forward; another program's does nothing.
    runs["R1"] = runOf("R1", StoredRun::Status::succeeded);
    alerts().runFinished("R1");
    ASSERT_TRUE(waitForPosts(2));
    settle();
    click(notifications.posted[1].id);
    click(7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return activations == 2; }, 3000));
    settle();
    EXPECT_EQ(activations, 2);
    EXPECT_THAT(opened, ElementsAre("C1"));

    // A conversation removed since (its project taken out of Tollin) is not opened as an empty
    // screen: the click only brings the window forward.
    alerts().turnEnded("C2", StopReason("end_turn"));
    ASSERT_TRUE(waitForPosts(3));
    settle();
    removed.insert("C2");
    click(notifications.posted[2].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return activations == 3; }, 3000));
    EXPECT_THAT(opened, ElementsAre("C1"));
}

TEST_F(AlertsTest, RunsThatLeaveTheSetAreNotified)
{
    activeRuns = {runOf("R0", StoredRun::Status::succeeded)}; // ended before the start
    runs["R0"] = runOf("R0", StoredRun::Status::succeeded);
    alerts().start();
    activeRuns = {};
    alerts().tick(); // the first tick only recorded what was in flight
    settle();
    EXPECT_THAT(notifications.posted, ::testing::SizeIs(1)); // R0 left after the first tick

    notifications.posted.clear();
    struct Case {
        StoredRun run;
        std::optional<Experiment> node;
        QString summary;
        QString body;
    };
    StoredRun failed = runOf("R1", StoredRun::Status::failed, 3);
    failed.exitCode = 2;
    StoredRun elsewhere = runOf("R4", StoredRun::Status::succeeded, 4);
    elsewhere.projectID = "gone";
    const std::vector<Case> cases = {
        {failed, node, "Rubric", "Run 3 of Cosine warmup failed with exit code 2."},
        {runOf("R2", StoredRun::Status::failed, 5), node, "Rubric",
         "Run 5 of Cosine warmup failed."},
        {runOf("R3", StoredRun::Status::cancelled, 6), std::nullopt, "Rubric",
         "Run 6 of an experiment was stopped."},
        {elsewhere, node, "Tollin", "Run 4 of Cosine warmup succeeded."},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.body.toStdString());
        notifications.posted.clear();
        StoredRun inFlight = each.run;
        inFlight.status = StoredRun::Status::running;
        activeRuns = {inFlight};
        alerts().tick();
        runs[each.run.id] = each.run;
        node = each.node;
        activeRuns = {};
        alerts().tick();
        ASSERT_TRUE(waitForPosts(1));
        EXPECT_EQ(notifications.posted[0].summary, each.summary);
        EXPECT_EQ(notifications.posted[0].body, each.body);
    }
}

TEST_F(AlertsTest, RunNotificationsFollowTheSettingAndTheStore)
{
    alerts().start();
    runs["R1"] = runOf("R1", StoredRun::Status::succeeded);
    runs["R2"] = runOf("R2", StoredRun::Status::running, 2);
    runs["R3"] = runOf("R3", StoredRun::Status::running, 3);

    // Ending while runs are not notified: never notified later either.
    activeRuns = {runs["R1"]};
    alerts().tick();
    settings.notifyRuns = false;
    activeRuns = {};
    alerts().tick();
    settings.notifyRuns = true;
    alerts().tick();

    // A store that cannot be read skips the round and loses nothing: R2 ends meanwhile and is
    // notified at the next good reading; R3, still running in the store, is not.
    activeRuns = {runs["R2"], runs["R3"]};
    alerts().tick();
    storeReadable = false;
    runs["R2"].status = StoredRun::Status::succeeded;
    alerts().tick();
    storeReadable = true;
    activeRuns = {runs["R3"]};
    alerts().tick();
    ASSERT_TRUE(waitForPosts(1));
    settle();
    ASSERT_EQ(notifications.posted.size(), 1u);
    EXPECT_EQ(notifications.posted[0].body, "Run 2 of Cosine warmup succeeded.");
}

// A run whose supervisor died leaves the runs in flight while its row still says running; it is
// told of once, when its end is written down, whoever writes it.
TEST_F(AlertsTest, ARunWhoseSupervisorDiedIsNotifiedWhenItsEndIsWritten)
{
    runs["R1"] = runOf("R1", StoredRun::Status::running, 7);
    activeRuns = {runs["R1"]};
    alerts().start();
    activeRuns = {}; // no longer alive
    alerts().tick();
    alerts().tick();
    settle();
    EXPECT_THAT(notifications.posted, IsEmpty());

    runs["R1"].status = StoredRun::Status::failed; // reaped
    alerts().tick();
    ASSERT_TRUE(waitForPosts(1));
    alerts().tick();
    settle();
    ASSERT_EQ(notifications.posted.size(), 1u);
    EXPECT_EQ(notifications.posted[0].body, "Run 7 of Cosine warmup failed.");
}

// Texts from data show as they stand, also on a server that reads markup in bodies.
TEST_F(AlertsTest, BodiesAreEscapedForServersThatReadMarkup)
{
    notifications.capabilities.append(QStringLiteral("body-markup"));
    node->title = "<b>lr & warmup</b>";
    runs["R1"] = runOf("R1", StoredRun::Status::succeeded);
    alerts().runFinished("R1");
    ASSERT_TRUE(waitForPosts(1));
    EXPECT_EQ(notifications.posted[0].body,
              "Run 1 of &lt;b&gt;lr &amp; warmup&lt;/b&gt; succeeded.");
}

// Titles from data go out on one line and cut short: a summary is one line, a server shows only
// the first lines of a body, and a run's outcome must stay in sight after its node's title.
TEST_F(AlertsTest, TitlesFromDataGoOutOnOneLineAndCutShort)
{
    const std::string huge(2 << 20, 'x');
    const std::string longWords = [] {
        std::string words;
        for (int i = 0; i < 30; ++i)
            words += "word ";
        return words;
    }();
    const std::string cutWords = longWords.substr(0, 99) + "\u2026"; // twenty words, no space
    std::string accented; // each an e with a combining acute accent
    for (int i = 0; i < 100; ++i)
        accented += "e\u0301";
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"line breaks", "Rubric\n\nsecond line\r\n", "Rubric second line"},
        {"huge", huge, std::string(100, 'x') + "\u2026"},
        {"words", longWords, cutWords},
        {"a hundred characters of three hundred bytes", accented, accented},
    };
    runs["R1"] = runOf("R1", StoredRun::Status::succeeded);
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        notifications.posted.clear();
        projectName = each.text;
        node->title = each.text;
        alerts().runFinished("R1");
        conversationTitle = each.text;
        alerts().turnEnded("C1", StopReason("end_turn"));
        ASSERT_TRUE(waitForPosts(2));
        EXPECT_EQ(notifications.posted[0].summary.toStdString(), each.expected);
        EXPECT_EQ(notifications.posted[0].body.toStdString(),
                  "Run 1 of " + each.expected + " succeeded.");
        EXPECT_EQ(notifications.posted[1].summary.toStdString(), each.expected);
    }
}

// The notification server goes and another takes its place (a crash, a restart, the desktop
// session's own starting late): what the old one said no longer holds.
TEST_F(AlertsTest, ANewNotificationServerStartsAfresh)
{
    const QString name = QStringLiteral("org.freedesktop.Notifications");
    const auto restartServer = [&](const QStringList& capabilities) {
        fakes.unregisterService(name);
        settle();
        notifications.posted.clear(); // the new server counts its ids from the start again
        notifications.capabilities = capabilities;
        ASSERT_TRUE(fakes.registerService(name));
        settle();
    };
    const QStringList plain{QStringLiteral("body"), QStringLiteral("actions")};

    // Its ids are its own: one equal to a notification of the server before is another
    // program's, and a click on it opens nothing here.
    alerts().turnEnded("C1", StopReason("end_turn"));
    ASSERT_TRUE(waitForPosts(1));
    const uint gone = notifications.posted[0].id;
    settle();
    restartServer(plain);
    click(gone);
    settle();
    EXPECT_EQ(activations, 0);
    EXPECT_THAT(opened, IsEmpty());

    // A server that reads markup in bodies gets its bodies escaped, though the one before read
    // plain text.
    restartServer(plain + QStringList{QStringLiteral("body-markup")});
    node->title = "lr < 0.1 & warmup";
    runs["R1"] = runOf("R1", StoredRun::Status::succeeded);
    alerts().runFinished("R1");
    ASSERT_TRUE(waitForPosts(1));
    EXPECT_EQ(notifications.posted[0].body, "Run 1 of lr &lt; 0.1 &amp; warmup succeeded.");

    // And a click on a notification of the new server still opens its conversation.
    alerts().turnEnded("C1", StopReason("end_turn"));
    ASSERT_TRUE(waitForPosts(2));
    settle();
    click(notifications.posted[1].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return activations == 1; }, 3000));
    EXPECT_THAT(opened, ElementsAre("C1"));
}

// No server at the first notification: posting fails, and a server that comes later is asked
// what it reads.
TEST_F(AlertsTest, AServerThatComesLateIsAskedWhatItReads)
{
    const QString name = QStringLiteral("org.freedesktop.Notifications");
    fakes.unregisterService(name);
    settle();
    alerts().turnEnded("C1", StopReason("end_turn"));
    settle();
    EXPECT_THAT(notifications.posted, IsEmpty());

    notifications.capabilities.append(QStringLiteral("body-markup"));
    ASSERT_TRUE(fakes.registerService(name));
    settle();
    node->title = "a <b> b";
    runs["R1"] = runOf("R1", StoredRun::Status::succeeded);
    alerts().runFinished("R1");
    ASSERT_TRUE(waitForPosts(1));
    EXPECT_EQ(notifications.posted[0].body, "Run 1 of a &lt;b&gt; b succeeded.");
}

TEST_F(AlertsTest, WithoutABusTheRestGoesOn)
{
    QDBusConnection nowhere = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere"));
    ASSERT_FALSE(nowhere.isConnected());
    settings.stayAwake = true;
    activeRuns = {runOf("R1", StoredRun::Status::running)};
    runs["R1"] = runOf("R1", StoredRun::Status::succeeded);
    {
        Alerts lone(hooks, nowhere, nowhere);
        lone.setPowerSupplies(supplies);
        lone.start();
        ASSERT_TRUE(turnEndHook);
        turnEndHook("C1", StopReason("end_turn"));
        activeRuns = {};
        lone.tick();
        turnEndHook("C1", StopReason("end_turn"));
        settle();
        EXPECT_FALSE(lone.holdsInhibitor());
        EXPECT_THAT(sounds, ElementsAre("Glass", "Glass"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

// The application quits while the server has not yet answered: the answer that comes after
// finds nobody and harms nothing.
TEST_F(AlertsTest, QuittingWhileTheServerIsStillAnswering)
{
    notifications.holdsReplies = true;
    {
        Alerts leaving(hooks, QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
        leaving.turnEnded("C1", StopReason("end_turn"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.held.size() == 1; }, 3000));
    }
    for (const QDBusMessage& reply : notifications.held)
        fakes.send(reply);
    settle();
    EXPECT_THAT(notifications.posted, IsEmpty());
}

TEST_F(AlertsTest, KeepsTheComputerAwakeWhileWorkGoesOn)
{
    settings.stayAwake = true;
    activeRuns = {runOf("R1", StoredRun::Status::queued)};
    alerts().start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts().holdsInhibitor(); }, 3000));
    EXPECT_EQ(logind.lastCall,
              (QStringList{"idle", "Vandrel Tollin", "an agent or a run is working", "block"}));
    EXPECT_EQ(logind.held(), 1);

    alerts().tick(); // still wished: the one inhibitor is kept
    settle();
    EXPECT_EQ(logind.calls, 1);

    activeRuns = {}; // the run ended: released at the next tick
    alerts().tick();
    EXPECT_FALSE(alerts().holdsInhibitor());
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind.held() == 0; }, 3000));

    workingAgent = true; // an agent at work holds it too, without runs
    alerts().tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind.held() == 1; }, 3000));

    settings.stayAwake = false;
    alerts().tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind.held() == 0; }, 3000));
}

// A store that cannot be read counts no run as going: keeping awake still follows the agents and
// the setting, instead of staying as it was until the store reads again.
TEST_F(AlertsTest, AStoreThatCannotBeReadStillLetsTheComputerSleep)
{
    settings.stayAwake = true;
    activeRuns = {runOf("R1", StoredRun::Status::running)};
    alerts().start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind.held() == 1; }, 3000));

    storeReadable = false;
    workingAgent = true; // an agent at work keeps it
    alerts().tick();
    settle();
    EXPECT_TRUE(alerts().holdsInhibitor());
    EXPECT_EQ(logind.calls, 1);

    workingAgent = false; // nothing known to work any more
    alerts().tick();
    EXPECT_FALSE(alerts().holdsInhibitor());
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind.held() == 0; }, 3000));

    workingAgent = true;
    alerts().tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind.held() == 1; }, 3000));
    settings.stayAwake = false; // turned off while the store is still unreadable
    alerts().tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind.held() == 0; }, 3000));
}

TEST_F(AlertsTest, OnALowBatteryTheComputerMaySleep)
{
    test::writeTestFile(supplies / "AC" / "online", "0\n");
    test::writeTestFile(supplies / "BAT0" / "type", "Battery\n");
    test::writeTestFile(supplies / "BAT0" / "capacity", "10\n");
    settings.stayAwake = true;
    workingAgent = true;
    alerts().tick();
    settle();
    EXPECT_EQ(logind.calls, 0);

    test::writeTestFile(supplies / "BAT0" / "capacity", "11\n");
    alerts().tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts().holdsInhibitor(); }, 3000));
    test::writeTestFile(supplies / "BAT0" / "capacity", "9\n");
    alerts().tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind.held() == 0; }, 3000));
}

// The wish ends while logind is still answering: the descriptor that then arrives is let go at
// once instead of holding the computer awake with nothing working.
TEST_F(AlertsTest, AnInhibitorArrivingAfterTheWishEndedIsReleased)
{
    logind.delaysReplies = true;
    settings.stayAwake = true;
    workingAgent = true;
    alerts().tick();
    alerts().tick(); // still under way: not asked twice
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind.calls == 1; }, 3000));
    settle();
    EXPECT_EQ(logind.calls, 1);

    workingAgent = false;
    alerts().tick();
    logind.answerDelayed(fakes);
    settle();
    EXPECT_FALSE(alerts().holdsInhibitor());
    EXPECT_EQ(logind.held(), 0);
}

} // namespace
} // namespace tollin

#include "AlertsTest.moc"
