/*
 * Checks that a system theme tracks the desktop's colour scheme and a fixed one ignores it. A fake
 * portal on its own bus connection answers reads, and the fixture sends change signals over that
 * connection. Both need the Qt event loop, so the test waits before checking their effect.
 */
#include "Appearance.h"

#include <QDBusMessage>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Runs under dbus-run-session, with a fake desktop portal on the private bus.

namespace tollin {
namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");

class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint scheme = 0; // 1 dark, 2 light, 0 no preference

public slots:
    // The portal answers with the value wrapped in a second variant.
    QDBusVariant Read(const QString& group, const QString& key)
    {
        if (group != QStringLiteral("org.freedesktop.appearance") ||
            key != QStringLiteral("color-scheme"))
            return QDBusVariant(QVariant(QString()));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }
};

class AppearanceTest : public ::testing::Test {
protected:
    AppearanceTest()
    {
        fakes.registerObject(kPortalPath, &portal, QDBusConnection::ExportAllSlots);
        EXPECT_TRUE(fakes.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    // Drops the name from Qt's list so a later fixture can connect under it afresh; the connection
    // itself lives until the member is destroyed.
    ~AppearanceTest() override { QDBusConnection::disconnectFromBus(QStringLiteral("fakes")); }

    void change(uint scheme)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(kPortalPath, kSettings, QStringLiteral("SettingChanged"));
        // The QDBusVariant makes the third argument a D-Bus variant; a bare uint would change the
        // signal's signature.
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(scheme));
        fakes.send(signal);
    }

    QDBusConnection fakes =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fakes"));
    FakePortal portal;
    std::vector<bool> palettes;
};

TEST_F(AppearanceTest, TheSystemThemeFollowsThePortalLive)
{
    portal.scheme = 1;
    Appearance appearance(QDBusConnection::sessionBus(),
                          [this](bool dark) { palettes.push_back(dark); });
    appearance.setTheme(TollinSettings::Theme::system);
    ASSERT_TRUE(QTest::qWaitFor([&] { return appearance.isDark(); }, 3000));

    // portal.scheme stays 1, so turning light here can only come from the value in the signal.
    change(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !appearance.isDark(); }, 3000));
    change(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return appearance.isDark(); }, 3000));

    // A fixed theme does not follow; back on system it takes the portal's scheme at once.
    appearance.setTheme(TollinSettings::Theme::light);
    change(0);
    change(1);
    // Gives both signals time to arrive; had they been followed, the last one, 1, would have left
    // it dark.
    QTest::qWait(200);
    EXPECT_FALSE(appearance.isDark());
    appearance.setTheme(TollinSettings::Theme::system);
    EXPECT_TRUE(appearance.isDark());
    // Light until the first read is answered, then dark, the signals 2 and 1, the fixed light
    // theme, and dark again on system. The two signals sent under the light theme add no entry.
    EXPECT_THAT(palettes, ::testing::ElementsAre(false, true, false, true, false, true));
}

} // namespace
} // namespace tollin

#include "AppearanceTest.moc"
