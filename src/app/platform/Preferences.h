#pragma once

#include <QSettings>

#include <filesystem>
#include <memory>

namespace tollin {

// The application's preferences: view state that outlives a run ("sidebarWidth",
// "onboarding.done", …), in an INI file beside settings.toml. Never secrets, but the
// introduction's answers may hold an e-mail address: the file is readable by its owner only.
class Preferences {
public:
    // "${XDG_CONFIG_HOME:-$HOME/.config}/Vandrel Tollin/preferences.ini"; in the screenshot mode
    // the database's path followed by ".preferences.ini".
    static std::filesystem::path file();
    // Makes the file (mode 0600) when it is missing and narrows it to 0600 when it is not.
    static std::unique_ptr<QSettings> open();
    // Writes what was changed to the file now, first making it again or narrowing it again as
    // open() does: the file may have been removed or opened up to others while the application
    // ran, and QSettings would then write a new one readable by all. For writes of the e-mail.
    static void syncPrivately(QSettings& preferences);
};

// The sidebar's width, which the settings page's rail takes too: its standard and its limits,
// and the key it is kept under.
struct SidebarWidth {
    static constexpr double standard = 240;
    static constexpr double lower = 200;
    static constexpr double upper = 400;
    static QString key();
    // The width kept in the preferences. The file may have been edited by hand: a width outside
    // the limits takes the nearer one, and what is not a number the standard width.
    static double stored(const QSettings& preferences);
};

} // namespace tollin
