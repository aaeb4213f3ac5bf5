/*
 * Talks to the desktop portal's settings over D-Bus: read asks for one value without blocking,
 * follow subscribes to later changes, and change takes apart the message such a signal delivers.
 * Values from both routes pass through unwrapped, so callers handle the same plain form wherever a
 * value came from.
 */
#include "PortalSettings.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tollin::PortalSettings {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

} // namespace

QVariant unwrapped(QVariant value)
{
    // Peels one layer each turn: a value inside two variants takes two turns, a plain one none.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

void read(QDBusConnection bus, const QString& group, const QString& key, QObject* context,
          std::function<void(std::optional<QVariant>)> answered)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    message << group << key;
    // The context is both the watcher's parent and the connection's receiver, so its destruction
    // drops a pending reply without calling answered.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [answered = std::move(answered)](QDBusPendingCallWatcher* finished) {
                         QDBusPendingReply<QDBusVariant> reply = *finished;
                         // Deferred because the watcher is still emitting its signal here.
                         finished->deleteLater();
                         if (reply.isError())
                             answered(std::nullopt);
                         else
                             answered(unwrapped(reply.argumentAt(0)));
                     });
}

void follow(QDBusConnection bus, QObject* receiver, const char* slot)
{
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), receiver, slot);
}

std::optional<Change> change(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    // Checked before indexing: group, key and value are taken by position.
    if (arguments.size() != 3)
        return std::nullopt;
    return Change{arguments[0].toString(), arguments[1].toString(), unwrapped(arguments[2])};
}

} // namespace tollin::PortalSettings
