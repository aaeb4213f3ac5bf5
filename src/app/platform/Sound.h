#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tollin {

// The completion sounds. The settings name sounds as the person knows them ("Glass", "Tink"); they
// are played from the freedesktop sound theme through a fixed table of event ids.
class Sound {
public:
    // The theme's event id for a sound name (exact, case-sensitive), or none for a name Tollin
    // cannot play. "none" is no sound and has no id.
    static std::optional<std::string> eventID(std::string_view name);

    // Plays the named sound and returns at once; an unknown name, or a machine without a sound
    // server, plays nothing.
    static void play(std::string_view name);
};

} // namespace tollin
