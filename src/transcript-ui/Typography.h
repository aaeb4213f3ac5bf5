#pragma once

#include "AssetCatalogue.h"

#include <QColor>
#include <QFont>

#include <map>
#include <optional>

namespace tollin {

// A point of the design is one logical pixel. Qt sizes fonts in points of the paint device's
// logical DPI and takes whole pixels only, so every size, fractional ones included, goes through
// these two.
QFont fontWithSize(QFont font, double size);
double fontSize(const QFont& font);

// The system font (Inter) and the monospaced one (JetBrains Mono) at a size.
QFont systemFont(double size, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(double size);

// The fonts and colours the transcript is drawn with at one text size.
struct Typography {
    QFont body;
    QFont mono;
    std::map<int, QFont> heading; // levels 1, 2 and 3
    QColor ink;
    QColor muted;
    QColor codeBackground;

    // size: the body size (13, 14 or 16); mono: the person's code font, none for the system's.
    // Colours come from the application's catalogue in the current appearance.
    explicit Typography(double size, const std::optional<QFont>& mono = std::nullopt);
    Typography(double size, const std::optional<QFont>& mono, const AssetCatalogue& catalogue,
               Appearance appearance);

    // The font of a heading level; levels below 1 or above 3 take the level-3 font.
    QFont headingFont(int level) const;
    // Takes the colours of an appearance; the fonts stay.
    void resolveColors(const AssetCatalogue& catalogue, Appearance appearance);
};

} // namespace tollin
