#pragma once

#include "Palette.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

namespace tollin {

// Puts the application into one appearance for a test and back to light afterwards.
struct AppearanceScope {
    explicit AppearanceScope(Appearance appearance)
    {
        applyApplicationPalette(appearance == Appearance::dark);
    }
    ~AppearanceScope() { applyApplicationPalette(false); }
};

// Writes a picture of the widget beside the test program, so a person can look at it.
inline bool saveGrab(QWidget& widget, const QString& name)
{
    const QString folder = QCoreApplication::applicationDirPath() + "/grabs";
    QDir().mkpath(folder);
    return widget.grab().save(folder + "/" + name + ".png");
}

inline const char* appearanceName(Appearance appearance)
{
    return appearance == Appearance::dark ? "dark" : "light";
}

} // namespace tollin
