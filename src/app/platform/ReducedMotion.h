#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <functional>

namespace tollin {

// Whether the person asks the desktop for reduced motion, read from the desktop portal once and
// then followed live. The portal's standard setting is org.freedesktop.appearance
// "reduced-motion" (1 reduced, anything else no preference), which newer portals carry; GNOME's
// portal, before it had that key, hands on its own org.gnome.desktop.interface
// "enable-animations" (false means reduced motion), so that one counts while the standard one is
// absent. No portal, or neither setting, means animations on. What it decides goes through one
// seam, which the application points at the shared Motion (whose frozen state, the screenshot
// mode's, is apart from this and stays). Main thread only.
class ReducedMotion : public QObject {
    Q_OBJECT

public:
    using Apply = std::function<void(bool reduced)>;

    ReducedMotion(QDBusConnection bus, Apply apply, QObject* parent = nullptr);

    bool reduced() const { return m_reduced; }

private slots:
    void settingChanged(const QDBusMessage& message);

private:
    void standardAnswered(const QVariant& value);
    void gnomeAnswered(const QVariant& value);
    void decide(bool reduced);

    QDBusConnection m_bus;
    Apply m_apply;
    // Once the portal has given the standard setting, GNOME's own is no longer listened to.
    bool m_hasStandard = false;
    bool m_reduced = false;
};

} // namespace tollin
