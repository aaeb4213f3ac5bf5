#include "Sound.h"

#include "Log.h"

#include <array>
#include <canberra.h>
#include <mutex>
#include <utility>

namespace tollin {

namespace {

const Logger kLog("alerts");

// Every sound name a settings file may hold, with the nearest sound of the freedesktop theme.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kEventIDs{{
    {"Basso", "dialog-error"},
    {"Blow", "power-unplug"},
    {"Bottle", "device-added"},
    {"Frog", "dialog-warning"},
    {"Funk", "suspend-error"},
    {"Glass", "complete"},
    {"Hero", "service-login"},
    {"Morse", "phone-outgoing-busy"},
    {"MTA R211 Door Chime", "window-attention"},
    {"Ping", "bell"},
    {"Pop", "message-new-instant"},
    {"Purr", "dialog-information"},
    {"Sosumi", "window-question"},
    {"Submarine", "device-removed"},
    {"Tink", "message"},
}};

// One context for the process: creating one connects to the sound server, which is slow.
ca_context* soundContext()
{
    static ca_context* context = [] {
        ca_context* made = nullptr;
        if (ca_context_create(&made) != CA_SUCCESS)
            return static_cast<ca_context*>(nullptr);
        ca_context_change_props(made, CA_PROP_APPLICATION_NAME, "Vandrel Tollin",
                                CA_PROP_APPLICATION_ID, "xyz.vandrellabs.tollin", nullptr);
        return made;
    }();
    return context;
}

} // namespace

std::optional<std::string> Sound::eventID(std::string_view name)
{
    for (const auto& [each, id] : kEventIDs)
        if (each == name)
            return std::string(id);
    return std::nullopt;
}

void Sound::play(std::string_view name)
{
    std::optional<std::string> id = eventID(name);
    if (!id)
        return;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    ca_context* context = soundContext();
    if (!context)
        return;
    int result = ca_context_play(context, 0, CA_PROP_EVENT_ID, id->c_str(),
                                 CA_PROP_EVENT_DESCRIPTION, "a turn ended", nullptr);
    if (result != CA_SUCCESS)
        kLog.debug("could not play {}: {}", *id, ca_strerror(result));
}

} // namespace tollin
