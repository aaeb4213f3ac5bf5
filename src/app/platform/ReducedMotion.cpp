/*
 * Turns two desktop portal settings into one reduced-motion flag and hands it to a callback. The
 * constructor subscribes to changes and asks for the current values. First answers and later
 * changes meet in the same two handlers, which rank the settings through m_hasStandard and end in
 * decide().
 */
#include "ReducedMotion.h"

#include "PortalSettings.h"

namespace tollin {

namespace {

const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kReducedMotion = QStringLiteral("reduced-motion");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kEnableAnimations = QStringLiteral("enable-animations");

} // namespace

ReducedMotion::ReducedMotion(QDBusConnection bus, Apply apply, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_apply(std::move(apply))
{
    // Subscribing comes before reading, so a change made while the first answer is on its way is
    // not missed.
    PortalSettings::follow(m_bus, this, SLOT(settingChanged(QDBusMessage)));
    PortalSettings::read(m_bus, kAppearanceGroup, kReducedMotion, this,
                         [this](std::optional<QVariant> value) {
                             if (value) {
                                 standardAnswered(*value);
                                 return;
                             }
                             // Asked only now, so its answer cannot overtake the standard one.
                             PortalSettings::read(m_bus, kGnomeInterface, kEnableAnimations, this,
                                                  [this](std::optional<QVariant> value) {
                                                      if (value)
                                                          gnomeAnswered(*value);
                                                  });
                         });
}

void ReducedMotion::settingChanged(const QDBusMessage& message)
{
    const auto change = PortalSettings::change(message);
    if (!change)
        return;
    if (change->group == kAppearanceGroup && change->key == kReducedMotion)
        standardAnswered(change->value);
    else if (change->group == kGnomeInterface && change->key == kEnableAnimations)
        gnomeAnswered(change->value);
}

void ReducedMotion::standardAnswered(const QVariant& value)
{
    m_hasStandard = true;
    // A value that does not convert to a number gives 0 here and so counts as no preference.
    decide(value.toUInt() == 1);
}

void ReducedMotion::gnomeAnswered(const QVariant& value)
{
    // A value of another type is dropped, not converted, and the earlier decision stands.
    if (m_hasStandard || value.userType() != QMetaType::Bool)
        return;
    decide(!value.toBool());
}

void ReducedMotion::decide(bool reduced)
{
    // Stored before the call, so a callback that asks reduced() gets the new value. An unchanged
    // answer is passed on again.
    m_reduced = reduced;
    if (m_apply)
        m_apply(reduced);
}

} // namespace tollin
