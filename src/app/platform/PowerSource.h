#pragma once

#include <filesystem>

namespace tollin {

// Whether the computer's power allows keeping it awake, read from the kernel's power-supply folder
// (one folder per supply, with `type`, `online`, `scope` and charge files).
class PowerSource {
public:
    // True on mains power, and on a system battery charged above 10 % (truncated, so 10.9 % is
    // 10 % and forbids). A machine without supplies or without a system battery is on mains
    // power; a battery that gives no charge is passed over, and when none gives one the rule
    // allows.
    static bool allowsKeepAwake(const std::filesystem::path& supplies = "/sys/class/power_supply");
};

} // namespace tollin
