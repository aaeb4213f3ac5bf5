#pragma once

#include "Palette.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace tollin {

// Puts the application into one appearance for a test and back to light afterwards.
struct AppearanceScope {
    explicit AppearanceScope(Appearance appearance)
    {
        applyApplicationPalette(appearance == Appearance::dark);
    }
    ~AppearanceScope() { applyApplicationPalette(false); }
};

inline const char* appearanceName(Appearance appearance)
{
    return appearance == Appearance::dark ? "dark" : "light";
}

// Writes a picture of the widget beside the test program, so a person can look at it, and one
// four times as large for the small marks.
inline bool saveGrab(QWidget& widget, const QString& name)
{
    const QString folder = QCoreApplication::applicationDirPath() + "/grabs";
    QDir().mkpath(folder);
    const QImage picture = widget.grab().toImage();
    return picture.save(folder + "/" + name + ".png") &&
           picture.scaled(picture.size() * 4).save(folder + "/" + name + "-x4.png");
}

// Lays out a sheet in each appearance with fill(sheet, appearance) and writes its picture as
// <name>-light and <name>-dark; a sheet that fill did not size takes its layout's size.
template<typename Fill>
void grabInBothAppearances(const QString& name, Fill fill)
{
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearanceName(a));
        AppearanceScope scope(a);
        QWidget sheet;
        sheet.setAutoFillBackground(true);
        fill(sheet, a);
        if (!sheet.testAttribute(Qt::WA_Resized))
            sheet.adjustSize();
        EXPECT_TRUE(saveGrab(sheet, name + "-" + appearanceName(a)));
    }
}

// The appearance changes while a widget is shown (the desktop going dark at sunset): make() builds
// one in light, and after each switch, to dark and back to light, its picture must match one built
// afresh in that appearance, so no colour stays from the appearance it was built in. What make()
// returns owns the widget that widgetOf() names in it.
template <typename Make, typename WidgetOf>
void expectFollowsTheAppearance(Make make, WidgetOf widgetOf)
{
    // Without the focus no caret shows, which would blink in one picture and not the other.
    const auto picture = [](QWidget& widget) {
        if (QWidget* focused = widget.focusWidget())
            focused->clearFocus();
        // A view rebuilt for the new colours shows its new parts a few rounds of events later.
        for (int round = 0; round < 5; ++round)
            QApplication::processEvents();
        return widget.grab().toImage();
    };
    auto shownOwner = make();
    QWidget* shown = &widgetOf(*shownOwner);
    shown->show();
    QApplication::processEvents();
    for (Appearance a : {Appearance::dark, Appearance::light}) {
        SCOPED_TRACE(appearanceName(a));
        std::unique_ptr<AppearanceScope> scope;
        if (a == Appearance::dark)
            scope = std::make_unique<AppearanceScope>(a);
        auto freshOwner = make();
        QWidget* fresh = &widgetOf(*freshOwner);
        fresh->show();
        fresh->resize(shown->size());
        const QImage switched = picture(*shown);
        const QImage built = picture(*fresh);
        EXPECT_EQ(switched.size(), built.size());
        int differing = 0;
        QPoint first;
        for (int y = 0; y < std::min(switched.height(), built.height()); ++y)
            for (int x = 0; x < std::min(switched.width(), built.width()); ++x)
                if (switched.pixel(x, y) != built.pixel(x, y) && differing++ == 0)
                    first = QPoint(x, y);
        EXPECT_EQ(differing, 0) << "first at " << first.x() << "," << first.y() << ": " << std::hex
                                << switched.pixel(first) << " against " << built.pixel(first);
    }
}

template <typename Make> void expectFollowsTheAppearance(Make make)
{
    expectFollowsTheAppearance(make, [](QWidget& widget) -> QWidget& { return widget; });
}

} // namespace tollin
