/*
 * Converts design sizes to Qt fonts and builds the set of fonts and colours for one body size. The
 * constructor sets the fonts once, while resolveColors can run again later without touching them.
 */
#include "Typography.h"

#include <cmath>

// Qt exports this function but declares it in no public header. The declaration must stay outside
// the namespace to name Qt's own.
Q_GUI_EXPORT int qt_defaultDpiY();

namespace tollin {

namespace {

// The pinned families; fontconfig falls back to DejaVu for glyphs they lack.
const QString systemFamily = QStringLiteral("Inter");
const QString monospacedFamily = QStringLiteral("JetBrains Mono");

} // namespace

QFont fontWithSize(QFont font, double size)
{
    // At 96 DPI a size of 14 becomes 10.5 points.
    font.setPointSizeF(size * 72.0 / qt_defaultDpiY());
    return font;
}

double fontSize(const QFont& font)
{
    // A font sized in points reports a pixel size of -1, and one sized in pixels a point size of
    // -1.
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return font.pointSizeF() * qt_defaultDpiY() / 72.0;
}

QFont systemFont(double size, QFont::Weight weight)
{
    QFont font(systemFamily);
    font.setWeight(weight);
    return fontWithSize(font, size);
}

QFont monospacedFont(double size)
{
    QFont font(monospacedFamily);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return fontWithSize(font, size);
}

Typography::Typography(double size, const std::optional<QFont>& mono)
    : Typography(size, mono, AssetCatalogue::application(), currentAppearance())
{}

Typography::Typography(double size, const std::optional<QFont>& mono,
                       const AssetCatalogue& catalogue, Appearance appearance)
    : body(systemFont(size)),
      mono(mono ? fontWithSize(*mono, size - 1.5) : monospacedFont(size - 1.5))
{
    resolveColors(catalogue, appearance);
    // The quotient is rounded, halves away from zero: 13 gives 20 and 17, not 20.43 and 16.71.
    heading[1] = systemFont(std::round(size * 22.0 / 14.0), QFont::DemiBold);
    heading[2] = systemFont(std::round(size * 18.0 / 14.0), QFont::DemiBold);
    // A body of 14 gives headings of 22, 18 and 15.
    heading[3] = systemFont(size + 1, QFont::DemiBold);
}

void Typography::resolveColors(const AssetCatalogue& catalogue, Appearance appearance)
{
    ink = catalogue.resolvedColor("Ink", appearance);
    muted = catalogue.resolvedColor("Muted", appearance);
    codeBackground = catalogue.resolvedColor("Surface", appearance);
}

QFont Typography::headingFont(int level) const
{
    // The fallback needs entry 3, which the constructor fills; at() throws without it.
    auto found = heading.find(level);
    return found != heading.end() ? found->second : heading.at(3);
}

} // namespace tollin
