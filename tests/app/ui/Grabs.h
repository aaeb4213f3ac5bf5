#pragma once

#include "Palette.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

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

} // namespace tollin
