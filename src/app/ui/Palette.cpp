/*
 * Looks up the named colours for light and dark, and builds from them the widget palette, the row
 * tints and the sidebar's background. Each appearance is resolved from the asset catalogue once
 * and then served from memory. applyApplicationPalette puts the colours into effect for the whole
 * application, while RowBackground and SidebarMaterial fetch theirs whenever they paint.
 */
#include "Palette.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleFactory>

#include <array>

namespace tollin {

namespace {

// The values index both the names and the resolved colours; roleCount has to stay last, as it
// gives the arrays their size.
enum Role { ink, muted, faint, line, paper, surface, live, failed, otherRun, roleCount };

// Must stay in the order of the enum: the name at a role's position is the one looked up for it,
// so a swap here would exchange two colours without any error.
constexpr const char* roleNames[roleCount] = {"Ink",   "Muted", "Faint",  "Line",    "Paper",
                                              "Surface", "Live", "Failed", "OtherRun"};

using Colors = std::array<QColor, roleCount>;

Colors resolve(Appearance appearance)
{
    Colors colors;
    for (int role = 0; role < roleCount; ++role)
        colors[role] = AssetCatalogue::application().resolvedColor(roleNames[role], appearance);
    return colors;
}

// Both sets are resolved on the first call, whichever appearance is asked for, and kept until the
// program ends. The catalogue has to be ready by then, and later changes to it do not show.
QColor colorOf(Role role, Appearance appearance)
{
    static const Colors light = resolve(Appearance::light);
    static const Colors dark = resolve(Appearance::dark);
    return (appearance == Appearance::dark ? dark : light)[role];
}

// Multiplies instead of replacing, so a colour that is already translucent stays so in proportion:
// alpha 0.5 with a factor of 0.2 gives 0.1.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

} // namespace

QColor Palette::ink(Appearance a) { return colorOf(Role::ink, a); }
QColor Palette::muted(Appearance a) { return colorOf(Role::muted, a); }
QColor Palette::faint(Appearance a) { return colorOf(Role::faint, a); }
QColor Palette::line(Appearance a) { return colorOf(Role::line, a); }
QColor Palette::paper(Appearance a) { return colorOf(Role::paper, a); }
QColor Palette::surface(Appearance a) { return colorOf(Role::surface, a); }
QColor Palette::live(Appearance a) { return colorOf(Role::live, a); }
QColor Palette::failed(Appearance a) { return colorOf(Role::failed, a); }
QColor Palette::thisRun(Appearance a) { return ink(a); }
QColor Palette::otherRun(Appearance a) { return colorOf(Role::otherRun, a); }
// A fifth of the ink's own opacity, so whatever lies beneath shows through.
QColor Palette::inkWash(Appearance a) { return withAlpha(ink(a), 0.2); }

QPalette Palette::widgetPalette(Appearance a)
{
    QPalette palette;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, paper(a));
        palette.setColor(group, QPalette::WindowText, ink(a));
        palette.setColor(group, QPalette::Base, paper(a));
        palette.setColor(group, QPalette::AlternateBase, surface(a));
        palette.setColor(group, QPalette::Text, ink(a));
        palette.setColor(group, QPalette::PlaceholderText, faint(a));
        palette.setColor(group, QPalette::Button, surface(a));
        palette.setColor(group, QPalette::ButtonText, ink(a));
        palette.setColor(group, QPalette::BrightText, paper(a));
        palette.setColor(group, QPalette::ToolTipBase, surface(a));
        palette.setColor(group, QPalette::ToolTipText, ink(a));
        palette.setColor(group, QPalette::Highlight, ink(a));
        palette.setColor(group, QPalette::HighlightedText, paper(a));
        palette.setColor(group, QPalette::Link, ink(a));
        palette.setColor(group, QPalette::LinkVisited, muted(a));
        // Fusion draws frames and bevels from these; all of them are the hairline.
        palette.setColor(group, QPalette::Light, surface(a));
        palette.setColor(group, QPalette::Midlight, line(a));
        palette.setColor(group, QPalette::Mid, line(a));
        palette.setColor(group, QPalette::Dark, line(a));
        palette.setColor(group, QPalette::Shadow, line(a));
    }
    // Disabled controls keep their backgrounds and fade their text.
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = static_cast<QPalette::ColorRole>(role);
        palette.setColor(QPalette::Disabled, r, palette.color(QPalette::Active, r));
    }
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                                  QPalette::HighlightedText})
        palette.setColor(QPalette::Disabled, r, faint(a));
    return palette;
}

void applyApplicationPalette(bool dark)
{
    // Styles and palettes of widgets need a QApplication; with none, or with a plain core
    // application, there is nothing to set.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // Replaces the style just when it is not Fusion yet, so a mere change of appearance does not
    // build it again. The style goes first because setting one may reset the palette.
    if (QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(Palette::widgetPalette(dark ? Appearance::dark : Appearance::light));
}

// Selection wins over hovering: a row that is both gets 0.09, not the sum.
double rowBackgroundOpacity(bool selected, bool hovered)
{
    if (selected)
        return 0.09;
    return hovered ? 0.05 : 0.0;
}

RowBackground::RowBackground(QWidget* parent)
    : QWidget(parent)
{
    // Lets clicks and mouse movement through to the widgets around it, as this one merely draws.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RowBackground::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void RowBackground::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    update();
}

// Shared by the widget below and by code that draws its own background, such as IconButton. With
// neither state set the opacity is 0, and the painter is left untouched.
void RowBackground::paint(QPainter& painter, const QRectF& rect, bool selected, bool hovered)
{
    const double opacity = rowBackgroundOpacity(selected, hovered);
    if (opacity <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The opacity scales the ink's alpha, so with opaque ink a hovered row is tinted at 0.05.
    painter.setBrush(withAlpha(Palette::ink(), opacity));
    painter.drawRoundedRect(rect, 6, 6);
    painter.restore();
}

void RowBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, rect(), m_selected, m_hovered);
}

SidebarMaterial::SidebarMaterial(QWidget* parent)
    : QWidget(parent)
{
}

void SidebarMaterial::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The colour is fetched at each paint and not stored, so a repaint is enough to pick up
    // another one.
    painter.fillRect(rect(), Palette::surface());
}

} // namespace tollin
