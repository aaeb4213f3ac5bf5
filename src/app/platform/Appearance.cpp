/*
 * Settles whether the application is light or dark and passes each new outcome to the palette hook
 * and the darkChanged signal. Portal answers, theme changes and the forced value each store their
 * input and then run decide(), which alone compares and announces. The portal's scheme is
 * remembered even under a fixed theme, so going back to the system theme needs no new read.
 */
#include "Appearance.h"

#include "ApplicationPalette.h"
#include "PortalSettings.h"

namespace tollin {

namespace {

const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// The scheme is 1 for dark, 2 for light and 0 for no preference.
bool isDarkScheme(const QVariant& value)
{
    return value.toUInt() == 1;
}

} // namespace

Appearance::Appearance(QDBusConnection bus, ApplyPalette apply, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_apply(std::move(apply))
{
    // Following starts before the read, so a change made while the answer is pending is not
    // missed.
    PortalSettings::follow(m_bus, this, SLOT(settingChanged(QDBusMessage)));
    PortalSettings::read(m_bus, kAppearanceGroup, kColorScheme, this,
                         [this](std::optional<QVariant> value) {
                             if (value)
                                 portalAnswered(*value);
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
    const auto change = PortalSettings::change(message);
    if (change && change->group == kAppearanceGroup && change->key == kColorScheme)
        portalAnswered(change->value);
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
    // m_dark starts false, so without m_applied a first light outcome would look unchanged and
    // never reach the hook.
    if (m_applied && dark == m_dark)
        return;
    // Stored before the hook and the signal run, so isDark() already gives the new value there.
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
