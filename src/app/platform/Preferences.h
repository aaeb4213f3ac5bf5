#pragma once

#include <QSettings>

#include <filesystem>
#include <memory>

namespace tollin {

// The application's preferences: view state that outlives a run ("sidebarWidth",
// "onboarding.done", …), in an INI file beside settings.toml. Never secrets.
class Preferences {
public:
    // "${XDG_CONFIG_HOME:-$HOME/.config}/Vandrel Tollin/preferences.ini"
    static std::filesystem::path file();
    static std::unique_ptr<QSettings> open();
};

} // namespace tollin
