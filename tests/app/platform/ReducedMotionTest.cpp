/*
 * Plays a desktop portal on the session bus and checks what ReducedMotion makes of its settings.
 * ReducedMotion asks for the current values through Read and then follows SettingChanged signals,
 * handing each result to the apply callback, which records it in applied. The tests fill the
 * portal's settings before starting it, and compare the running number of calls as well as the
 * last value. Answers come over the bus, so the event loop has to turn before a result can be
 * seen.
 */
#include "Motion.h"
#include "ReducedMotion.h"

#include <QDBusContext>
#include <QDBusVariant>
#include <QDBusMessage>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

// Runs under dbus-run-session, with a fake desktop portal on the private bus.

namespace tollin {
namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
// Must match the interface named in FakePortal's class info: Read is found under that one, and the
// signals are sent under this one.
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kGnome = QStringLiteral("org.gnome.desktop.interface");

// A portal that knows the settings it is given and answers NotFound for any other, as the real
// one does.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Consulted by Read only. change() sends a signal and leaves this map as it is.
    std::map<std::pair<QString, QString>, QVariant> settings;

public slots:
    QDBusVariant Read(const QString& group, const QString& key)
    {
        const auto found = settings.find({group, key});
        if (found == settings.end()) {
            // The error is the whole reply; the empty value returned after it is not sent.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            return {};
        }
        // Two layers of variant: the portal's Read puts the value's variant inside the variant it
        // returns, so the reader has to unwrap twice.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(found->second)));
    }
};

class ReducedMotionTest : public ::testing::Test {
protected:
    // Qt keeps the connection under its name. Left there, the next test would get the same one,
    // with the portal's service name still held.
    ~ReducedMotionTest() override { QDBusConnection::disconnectFromBus(QStringLiteral("fakes")); }

    void startPortal()
    {
        // The object goes first, so that whoever sees the service name appear finds something
        // answering at the path.
        fakes.registerObject(kPortalPath, &portal, QDBusConnection::ExportAllSlots);
        ASSERT_TRUE(fakes.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    void change(const QString& group, const QString& key, const QVariant& value)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(kPortalPath, kSettings, QStringLiteral("SettingChanged"));
        // The extra QDBusVariant makes the third argument a D-Bus variant, as the signal requires,
        // instead of a bare number or boolean.
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        fakes.send(signal);
    }

    // Waits until the seam was told `reduced`, or fails after a while.
    bool told(bool reduced, std::size_t count)
    {
        // count is the total since the test began, not since the last check. More calls than
        // expected fail as well as fewer.
        return QTest::qWaitFor([&] { return applied.size() >= count; }, 3000) &&
               applied.size() == count && applied.back() == reduced;
    }

    // A connection separate from sessionBus(), which ReducedMotion gets, so the portal is a
    // different peer on the bus.
    QDBusConnection fakes =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fakes"));
    FakePortal portal;
    std::vector<bool> applied;
    ReducedMotion::Apply apply = [this](bool reduced) { applied.push_back(reduced); };
};

TEST_F(ReducedMotionTest, FollowsTheStandardSettingAndThenIgnoresGnomes)
{
    // The two settings run opposite ways: 1 here asks for less motion, true below allows
    // animations. They disagree on purpose, so the first result shows which one wins.
    portal.settings[{kAppearance, QStringLiteral("reduced-motion")}] = QVariant(uint(1));
    portal.settings[{kGnome, QStringLiteral("enable-animations")}] = QVariant(true);
    startPortal();
    ReducedMotion motion(QDBusConnection::sessionBus(), apply);
    ASSERT_TRUE(told(true, 1));
    EXPECT_TRUE(motion.reduced());

    change(kAppearance, QStringLiteral("reduced-motion"), QVariant(uint(0)));
    ASSERT_TRUE(told(false, 2));
    // With the standard setting there, GNOME's own no longer counts.
    change(kGnome, QStringLiteral("enable-animations"), QVariant(false));
    // Signals from one sender arrive in order, so this one also marks the end of the wait for
    // GNOME's: had that counted, there would be four calls, not three. It also shows that apply is
    // called again when the result stays false.
    change(kAppearance, QStringLiteral("reduced-motion"), QVariant(uint(7))); // unknown: none
    ASSERT_TRUE(told(false, 3));
    EXPECT_FALSE(motion.reduced());
}

TEST_F(ReducedMotionTest, WithoutTheStandardSettingGnomesAnimationsDecide)
{
    portal.settings[{kGnome, QStringLiteral("enable-animations")}] = QVariant(false);
    startPortal();
    ReducedMotion motion(QDBusConnection::sessionBus(), apply);
    ASSERT_TRUE(told(true, 1));

    change(kGnome, QStringLiteral("enable-animations"), QVariant(true));
    ASSERT_TRUE(told(false, 2));
    // Must add no call, or the total after the next change would be 4 instead of 3.
    change(kGnome, QStringLiteral("enable-animations"), QVariant(QStringLiteral("no"))); // not a
    change(kGnome, QStringLiteral("enable-animations"), QVariant(false));               // boolean
    ASSERT_TRUE(told(true, 3));

    // A portal that gains the standard setting later is followed from then on.
    change(kAppearance, QStringLiteral("reduced-motion"), QVariant(uint(0)));
    ASSERT_TRUE(told(false, 4));
    change(kGnome, QStringLiteral("enable-animations"), QVariant(false));
    // There is no event to wait for when nothing should happen, so a fixed time passes before the
    // count is checked.
    QTest::qWait(200);
    EXPECT_EQ(applied.size(), 4u);
    EXPECT_FALSE(motion.reduced());
}

TEST_F(ReducedMotionTest, WithoutAPortalOrEitherSettingAnimationsStayOn)
{
    {
        // The first part has no portal on the bus at all; the block ends this object before one
        // starts. The second part has a portal that answers NotFound for both settings.
        ReducedMotion motion(QDBusConnection::sessionBus(), apply);
        QTest::qWait(300);
        EXPECT_FALSE(motion.reduced());
    }
    startPortal();
    ReducedMotion motion(QDBusConnection::sessionBus(), apply);
    QTest::qWait(300);
    EXPECT_FALSE(motion.reduced());
    // Covers both parts: with nothing known, apply is not called even to say false.
    EXPECT_THAT(applied, ::testing::IsEmpty());
}

// The application's seam: the shared Motion follows the desktop, and the screenshot mode's
// freeze holds whatever the desktop says.
TEST_F(ReducedMotionTest, TheSharedMotionFollowsLiveAndStaysFrozenWhenFrozen)
{
    portal.settings[{kAppearance, QStringLiteral("reduced-motion")}] = QVariant(uint(1));
    startPortal();
    // One object for the whole process, so the test has to leave it neither reduced nor frozen, as
    // its last steps do.
    Motion& shared = Motion::shared();
    ReducedMotion motion(QDBusConnection::sessionBus(),
                         [&shared](bool reduced) { shared.setReduced(reduced); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return shared.reduced(); }, 3000));
    EXPECT_FALSE(shared.allowed());

    shared.setFrozen(true);
    // The change is still taken in while frozen: reduced() turns false, yet allowed() stays false
    // until the freeze is lifted. Animations need both to be off.
    change(kAppearance, QStringLiteral("reduced-motion"), QVariant(uint(0)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shared.reduced(); }, 3000));
    EXPECT_TRUE(shared.frozen());
    EXPECT_FALSE(shared.allowed());
    shared.setFrozen(false);
    EXPECT_TRUE(shared.allowed());
}

} // namespace
} // namespace tollin

#include "ReducedMotionTest.moc"
