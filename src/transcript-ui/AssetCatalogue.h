#pragma once

#include <QColor>
#include <QHash>
#include <QString>

#include <optional>

namespace tollin {

enum class Appearance { light, dark };

// The platform colours that stand in for a named colour the catalogue lacks. Qt has no such
// semantic colours, so their light and dark values are fixed here.
enum class SystemColor {
    label,
    secondaryLabel,
    tertiaryLabel,
    quaternaryFill,
    separator,
    textBackground,
    green,
    red,
};

QColor systemColor(SystemColor color, Appearance appearance);

// The appearance the application is drawn in now, read from its palette so that it follows
// whatever palette the application sets.
Appearance currentAppearance();

// The application's named colours (a light and a dark value each) and named images (a bundled
// SVG each). Views look names up when they draw; a name the catalogue lacks resolves to its
// stand-in, so an empty catalogue still draws everything.
class AssetCatalogue {
public:
    AssetCatalogue() = default;

    // The catalogue that ships with the application.
    static const AssetCatalogue& application();

    void setColor(const QString& name, const QColor& light, const QColor& dark);
    void setImage(const QString& name, const QString& svgPath);

    std::optional<QColor> color(const QString& name, Appearance appearance) const;
    std::optional<QString> image(const QString& name) const;

    // The named colour, else its stand-in: "Ink", "Muted", "Surface", "Paper", "Line", "Live",
    // "Failed" and "Faint" have their own; any other name stands in with the label colour.
    QColor resolvedColor(const QString& name, Appearance appearance) const;
    QColor resolvedColor(const QString& name) const
    {
        return resolvedColor(name, currentAppearance());
    }

    // The named image's SVG, else the symbol that stands in for it ("circle.dashed" for any).
    QString resolvedImage(const QString& name) const;

private:
    struct Pair {
        QColor light;
        QColor dark;
    };
    QHash<QString, Pair> m_colors;
    QHash<QString, QString> m_images;
};

} // namespace tollin
