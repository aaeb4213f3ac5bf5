#include "Appearance.h"

#include "ApplicationPalette.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tollin {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// The portal wraps its answer in one or two variants; the scheme is 1 for dark, 2 for light and
// 0 for no preference.
bool isDarkScheme(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.toUInt() == 1;
}

} // namespace

Appearance::Appearance(QDBusConnection bus, ApplyPalette apply, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_apply(std::move(apply))
{
    // The slot takes the whole message: a slot with a variant parameter is refused by the bus
    // connection, and the portal's change would never arrive.
    m_bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"),
                  this, SLOT(settingChanged(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                       kSettingsInterface, QStringLiteral("Read"));
    read << kAppearanceGroup << kColorScheme;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QDBusVariant> reply = *w;
        if (!reply.isError())
            portalAnswered(reply.argumentAt(0));
        w->deleteLater();
    });
}

void Appearance::setTheme(TollinSettings::Theme theme)
{
    m_theme = theme;
    decide();
}

void Appearance::setForced(std::optional<bool> dark)
{
    m_forced = dark;
    decide();
}

void Appearance::settingChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() == 3 && arguments[0].toString() == kAppearanceGroup &&
        arguments[1].toString() == kColorScheme)
        portalAnswered(arguments[2]);
}

void Appearance::portalAnswered(const QVariant& value)
{
    m_systemDark = isDarkScheme(value);
    decide();
}

void Appearance::decide()
{
    bool dark = m_forced                                   ? *m_forced
                : m_theme == TollinSettings::Theme::system ? m_systemDark
                                                           : m_theme == TollinSettings::Theme::dark;
    if (m_applied && dark == m_dark)
        return;
    m_dark = dark;
    m_applied = true;
    if (m_apply)
        m_apply(dark);
    emit darkChanged(dark);
}

void Appearance::applyStandardPalette(bool dark)
{
    applyApplicationPalette(dark);
}

} // namespace tollin
