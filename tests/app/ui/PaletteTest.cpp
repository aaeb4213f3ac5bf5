/*
 * Checks the colours of the light and dark appearances, from the Palette functions through the
 * application's widget palette to pixels drawn by RowBackground. Palette functions given an
 * appearance can be compared directly; those called without one follow the current appearance, so
 * such checks sit inside an AppearanceScope. The last test lays out sample rows, a sidebar and
 * disabled text for pictures in both appearances.
 */
#include "Grabs.h"
#include "Palette.h"

#include <QApplication>
#include <QBoxLayout>
#include <QImage>
#include <QLabel>
#include <QStyle>

#include <gtest/gtest.h>

namespace tollin {
namespace {

TEST(Palette, RolesStayApartInBothAppearances)
{
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearanceName(a));
        // Text roles read on both backgrounds, weakest last.
        for (const QColor& background : {Palette::paper(a), Palette::surface(a)}) {
            // The absolute difference lets one check serve both appearances, whether text is
            // darker or lighter than its background. Lightness runs from 0 to 255, so even the
            // faintest text must differ by more than 40 steps.
            auto distance = [&](const QColor& c) {
                return std::abs(c.lightness() - background.lightness());
            };
            EXPECT_GT(distance(Palette::ink(a)), distance(Palette::muted(a)));
            EXPECT_GT(distance(Palette::muted(a)), distance(Palette::faint(a)));
            EXPECT_GT(distance(Palette::faint(a)), 40);
        }
        EXPECT_NE(Palette::live(a), Palette::failed(a));
        EXPECT_NE(Palette::live(a), Palette::otherRun(a));
        EXPECT_NE(Palette::failed(a), Palette::otherRun(a));
        EXPECT_EQ(Palette::thisRun(a), Palette::ink(a));
        // rgb() leaves the alpha out, so the wash must be ink itself, thinned to a fifth by the
        // alpha checked next.
        EXPECT_EQ(Palette::inkWash(a).rgb(), Palette::ink(a).rgb());
        EXPECT_NEAR(Palette::inkWash(a).alphaF(), 0.2, 0.01);
    }
    EXPECT_NE(Palette::ink(Appearance::light), Palette::ink(Appearance::dark));
    EXPECT_NE(Palette::paper(Appearance::light), Palette::paper(Appearance::dark));
}

TEST(Palette, AppliedWidgetPaletteFollowsTheAppearance)
{
    struct Case {
        Appearance appearance;
        QColor window;
        QColor text;
    };
    // These colours are written out rather than read from Palette, so a change to ink must be
    // matched here.
    const Case cases[] = {
        {Appearance::light, QColor(0xfb, 0xfa, 0xf8), QColor(0x1f, 0x1f, 0x22)},
        {Appearance::dark, QColor(0x1d, 0x1d, 0x20), QColor(0xec, 0xec, 0xee)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(appearanceName(c.appearance));
        // The appearance is applied for this pass of the loop; the palette, the style and the
        // argument-free calls must all be read before the scope ends.
        AppearanceScope scope(c.appearance);
        const QPalette palette = QApplication::palette();
        // Lower-casing makes the check independent of how the style spells its name.
        EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
        EXPECT_EQ(palette.color(QPalette::Window), c.window);
        EXPECT_EQ(palette.color(QPalette::Base), c.window);
        EXPECT_EQ(palette.color(QPalette::WindowText), c.text);
        EXPECT_EQ(palette.color(QPalette::Text), c.text);
        EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), Palette::faint(c.appearance));
        // The transcript's colours read the appearance back from the palette.
        EXPECT_EQ(currentAppearance(), c.appearance);
        EXPECT_EQ(Palette::ink(), c.text);
    }
}

TEST(RowBackground, SelectionWinsOverHover)
{
    struct Case {
        bool selected;
        bool hovered;
        double opacity;
    };
    // Hovering adds nothing to a selected row: the last two cases both give 0.09, not 0.14.
    const Case cases[] = {
        {false, false, 0.0}, {false, true, 0.05}, {true, false, 0.09}, {true, true, 0.09}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(rowBackgroundOpacity(c.selected, c.hovered), c.opacity)
            << c.selected << c.hovered;

    // Only the drawn tint shows: a plain row leaves the paper untouched.
    AppearanceScope scope(Appearance::light);
    // Made and grabbed inside the light scope, so the drawn row and Palette::paper() go by the
    // same appearance.
    RowBackground background;
    background.resize(120, 28);
    const QColor paper = Palette::paper();
    EXPECT_EQ(background.grab().toImage().pixelColor(60, 14), paper);
    background.setSelected(true);
    // The same middle pixel as before, so the tint is the one difference; on light paper it must
    // darken.
    const QColor selected = background.grab().toImage().pixelColor(60, 14);
    EXPECT_LT(selected.lightness(), paper.lightness());
}

TEST(Palette, Pictures)
{
    grabInBothAppearances("palette", [](QWidget& sheet, Appearance) {
        auto* column = new QVBoxLayout(&sheet);
        auto* sidebar = new SidebarMaterial;
        sidebar->setMinimumSize(240, 40);
        column->addWidget(sidebar);
        auto addRow = [&](bool selected, bool hovered, const QString& text) {
            auto* row = new RowBackground;
            row->setSelected(selected);
            row->setHovered(hovered);
            row->setFixedSize(220, 28);
            // The label is the row's child and placed by hand, as the row has no layout; the row's
            // background is drawn beneath it.
            auto* label = new QLabel(text, row);
            label->move(10, 5);
            column->addWidget(row);
        };
        addRow(false, false, "Plain row");
        addRow(false, true, "Hovered row");
        addRow(true, false, "Selected row");
        auto* disabled = new QLabel("Disabled text");
        // Disabling the label makes it draw with the palette's Disabled colours, the group checked
        // against faint above.
        disabled->setEnabled(false);
        column->addWidget(disabled);
    });
}

} // namespace
} // namespace tollin
