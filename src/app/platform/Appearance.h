#pragma once

#include "TollinSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

#include <functional>
#include <optional>

namespace tollin {

// Light or dark for the whole application. The theme "system" follows the desktop portal's
// colour scheme live (no portal, or no preference, means light); "light" and "dark" fix it; the
// screenshot mode's --tollin-appearance overrides all three. The colours themselves are applied
// through one seam that the palette fills. Main thread only.
class Appearance : public QObject {
    Q_OBJECT

public:
    using ApplyPalette = std::function<void(bool dark)>;

    // Asks the portal on the bus once and then follows its changes.
    Appearance(QDBusConnection bus, ApplyPalette apply, QObject* parent = nullptr);

    void setTheme(TollinSettings::Theme theme);
    // Light (false) or dark (true) whatever the theme; none lets the theme decide again.
    void setForced(std::optional<bool> dark);
    bool isDark() const { return m_dark; }

    // The application's own palette, light or dark, in the Fusion style: the hook to pass in.
    static void applyStandardPalette(bool dark);

signals:
    void darkChanged(bool dark);

private slots:
    void settingChanged(const QDBusMessage& message);

private:
    void portalAnswered(const QVariant& value);
    void decide();

    QDBusConnection m_bus;
    ApplyPalette m_apply;
    TollinSettings::Theme m_theme = TollinSettings::Theme::system;
    std::optional<bool> m_forced;
    bool m_systemDark = false;
    bool m_dark = false;
    bool m_applied = false;
};

} // namespace tollin
