#include "AssetCatalogue.h"

#include "Symbols.h"

#include <QGuiApplication>
#include <QPalette>

namespace tollin {

namespace {

struct StandIn {
    const char* name;
    SystemColor color;
};

// Searched by exact, case-sensitive name, and only after the catalogue itself has no entry. A name
// that is set below but absent here, such as "OtherRun", ends at the label colour in a catalogue
// that lacks it.
constexpr StandIn standIns[] = {
    {"Ink", SystemColor::label},
    {"Muted", SystemColor::secondaryLabel},
    {"Surface", SystemColor::quaternaryFill},
    {"Paper", SystemColor::textBackground},
    {"Line", SystemColor::separator},
    {"Live", SystemColor::green},
    {"Failed", SystemColor::red},
    {"Faint", SystemColor::tertiaryLabel},
};

AssetCatalogue makeApplicationCatalogue()
{
    AssetCatalogue catalogue;
    catalogue.setColor("Ink", QColor(0x1f, 0x1f, 0x22), QColor(0xec, 0xec, 0xee));
    catalogue.setColor("Muted", QColor(0x6a, 0x6a, 0x72), QColor(0xa1, 0xa1, 0xa9));
    catalogue.setColor("Faint", QColor(0xa3, 0xa3, 0xaa), QColor(0x6c, 0x6c, 0x74));
    catalogue.setColor("Surface", QColor(0xf0, 0xef, 0xec), QColor(0x2b, 0x2b, 0x2f));
    catalogue.setColor("Paper", QColor(0xfb, 0xfa, 0xf8), QColor(0x1d, 0x1d, 0x20));
    catalogue.setColor("Line", QColor(0xdd, 0xdb, 0xd6), QColor(0x3b, 0x3b, 0x40));
    catalogue.setColor("Live", QColor(0x2f, 0x9e, 0x57), QColor(0x41, 0xc0, 0x6c));
    catalogue.setColor("Failed", QColor(0xd3, 0x44, 0x3e), QColor(0xff, 0x62, 0x5a));
    catalogue.setColor("OtherRun", QColor(0x3b, 0x6f, 0xd4), QColor(0x6c, 0x9c, 0xff));
    catalogue.setImage("VandrelMark", ":/tollin/images/VandrelMark.svg");
    return catalogue;
}

} // namespace

QColor systemColor(SystemColor color, Appearance appearance)
{
    const bool dark = appearance == Appearance::dark;
    // Label and fill colours are black or white at an alpha, so they sit on any background.
    auto ink = [dark](double alpha) {
        return dark ? QColor::fromRgbF(1, 1, 1, alpha) : QColor::fromRgbF(0, 0, 0, alpha);
    };
    switch (color) {
    case SystemColor::label:
        return ink(0.85);
    case SystemColor::secondaryLabel:
        return ink(0.5);
    case SystemColor::tertiaryLabel:
        return ink(0.26);
    case SystemColor::quaternaryFill:
        return ink(0.05);
    case SystemColor::separator:
        return ink(0.1);
    case SystemColor::textBackground:
        return dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(Qt::white);
    case SystemColor::green:
        return dark ? QColor(0x32, 0xd7, 0x4b) : QColor(0x28, 0xcd, 0x41);
    case SystemColor::red:
        return dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xff, 0x3b, 0x30);
    }
    // Reached only by a value outside the enumerators, since each case returns; with no default
    // label, compilers can warn when a new enumerator has no case.
    return ink(0.85);
}

Appearance currentAppearance()
{
    // The palette belongs to the GUI application: with no application object, or a plain
    // QCoreApplication, the cast gives null and the answer is light.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return Appearance::light;
    // Lightness runs from 0 to 255: a window colour of #1e1e1e has 30 and counts as dark, white
    // has 255 and counts as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::dark
                                                                                : Appearance::light;
}

const AssetCatalogue& AssetCatalogue::application()
{
    // Built at the first call; the language runs this initialisation once even when threads race
    // to it.
    static const AssetCatalogue catalogue = makeApplicationCatalogue();
    return catalogue;
}

void AssetCatalogue::setColor(const QString& name, const QColor& light, const QColor& dark)
{
    m_colors.insert(name, Pair{light, dark});
}

void AssetCatalogue::setImage(const QString& name, const QString& svgPath)
{
    m_images.insert(name, svgPath);
}

std::optional<QColor> AssetCatalogue::color(const QString& name, Appearance appearance) const
{
    auto found = m_colors.constFind(name);
    if (found == m_colors.constEnd())
        return std::nullopt;
    return appearance == Appearance::dark ? found->dark : found->light;
}

std::optional<QString> AssetCatalogue::image(const QString& name) const
{
    auto found = m_images.constFind(name);
    if (found == m_images.constEnd())
        return std::nullopt;
    return *found;
}

QColor AssetCatalogue::resolvedColor(const QString& name, Appearance appearance) const
{
    if (auto color = this->color(name, appearance))
        return *color;
    for (const StandIn& standIn : standIns) {
        if (name == QLatin1String(standIn.name))
            return systemColor(standIn.color, appearance);
    }
    return systemColor(SystemColor::label, appearance);
}

QString AssetCatalogue::resolvedImage(const QString& name) const
{
    if (auto path = image(name))
        return *path;
    // When the symbol has no path either, the result is an empty string.
    return Symbols::svgPath("circle.dashed").value_or(QString());
}

} // namespace tollin
