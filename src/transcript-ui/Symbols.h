#pragma once

#include <QColor>
#include <QPixmap>
#include <QSizeF>
#include <QString>

#include <optional>

namespace tollin {

// The symbols the views draw, by the names the views use ("doc.text", "chevron.right", …), each
// a bundled SVG drawn with QtSvg in one colour.
class Symbols {
public:
    // The bundled SVG of a symbol, none for a name the table lacks.
    static std::optional<QString> svgPath(const QString& symbolName);

    // The symbol (or an SVG path, such as a named image's) drawn at a logical size for a device
    // pixel ratio and tinted: every painted pixel takes the colour, keeping its coverage. Drawn
    // once per (SVG, colour, pixel ratio, size); a null pixmap for an unknown name.
    static QPixmap pixmap(const QString& symbolOrPath, const QColor& tint, const QSizeF& size,
                          qreal pixelRatio);
};

} // namespace tollin
