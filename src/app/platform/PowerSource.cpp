#include "PowerSource.h"

#include "Files.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace tollin {

namespace fs = std::filesystem;

namespace {

// The first line of a supply's attribute file, or none.
std::optional<std::string> attribute(const fs::path& supply, const char* name)
{
    std::optional<std::string> text = readFile(supply / name);
    if (!text)
        return std::nullopt;
    return text->substr(0, text->find('\n'));
}

std::optional<long long> number(const fs::path& supply, const char* name)
{
    std::optional<std::string> text = attribute(supply, name);
    long long value = 0;
    if (!text || text->empty() ||
        std::from_chars(text->data(), text->data() + text->size(), value).ptr !=
            text->data() + text->size())
        return std::nullopt;
    return value;
}

// The battery's charge as (current, maximum), from whichever pair of files the driver gives.
std::optional<std::pair<long long, long long>> charge(const fs::path& battery)
{
    for (auto [now, full] :
         {std::pair{"energy_now", "energy_full"}, std::pair{"charge_now", "charge_full"}}) {
        auto current = number(battery, now), maximum = number(battery, full);
        if (current && maximum && *maximum >= 1)
            return std::pair{*current, *maximum};
    }
    if (auto percent = number(battery, "capacity"))
        return std::pair{*percent, 100LL};
    return std::nullopt;
}

} // namespace

bool PowerSource::allowsKeepAwake(const fs::path& supplies)
{
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator each(supplies, error), end; !error && each != end;
         each.increment(error))
        entries.push_back(each->path());
    std::sort(entries.begin(), entries.end());

    std::vector<fs::path> batteries;
    for (const fs::path& supply : entries) {
        std::optional<std::string> type = attribute(supply, "type");
        if (type == "Battery") {
            // A mouse's or a headset's battery says nothing about the computer's power.
            if (attribute(supply, "scope") != "Device")
                batteries.push_back(supply);
        } else if (number(supply, "online").value_or(0) >= 1) {
            // Mains, USB or another external supply provides the power; a USB supply that can
            // be programmed says 2 rather than 1.
            return true;
        }
    }
    for (const fs::path& battery : batteries) {
        if (auto level = charge(battery))
            return level->first * 100 / level->second > 10;
    }
    return true;
}

} // namespace tollin
