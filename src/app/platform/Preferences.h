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
    // "${XDG_CONFIG_HOME:-$HOME/.config}/Vandrel Tollin/preferences.ini"
    static std::filesystem::path file();
    // Makes the file (mode 0600) when it is missing and narrows it to 0600 when it is not.
    static std::unique_ptr<QSettings> open();
};

} // namespace tollin
