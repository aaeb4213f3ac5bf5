#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QDBusMessage;
class QObject;

namespace tollin {

// The desktop portal's Settings interface, which light and dark and reduced motion both follow:
// one read of a setting at start, then its SettingChanged signal.
namespace PortalSettings {

// The setting's value without the one or two variants the portal wraps it in.
QVariant unwrapped(QVariant value);

// Reads one setting without waiting; `answered` gets its value, or none when there is no portal
// or it does not know the setting. Nothing is called once `context` is gone.
void read(QDBusConnection bus, const QString& group, const QString& key, QObject* context,
          std::function<void(std::optional<QVariant>)> answered);

// Delivers every SettingChanged of the portal to `slot` of `receiver`, a slot that takes the
// whole message (one with a variant parameter is refused by the bus connection).
void follow(QDBusConnection bus, QObject* receiver, const char* slot);

struct Change {
    QString group;
    QString key;
    QVariant value; // unwrapped
};
// The change a SettingChanged message carries; none for a malformed one.
std::optional<Change> change(const QDBusMessage& message);

} // namespace PortalSettings

} // namespace tollin
