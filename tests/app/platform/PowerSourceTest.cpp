/*
 * Writes a small power_supply folder for each row and asks whether the machine may be kept awake.
 * The answer is no only when no outside supply is online and a system battery's known charge is 10
 * % or less. Missing or unreadable data counts in favour of staying awake.
 */
#include "PowerSource.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <map>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;
using test::writeTestFile;

// One supply: its attribute files and their contents.
using Supply = std::map<std::string, std::string>;

TEST(PowerSource, KeepAwakeRule)
{
    struct Case {
        const char* name;
        std::map<std::string, Supply> supplies; // none at all: no folder
        bool allows;
    };
    // These texts end in a newline and some rows below leave it out, so both forms must be read
    // alike.
    const Supply mainsOn = {{"type", "Mains\n"}, {"online", "1\n"}};
    const Supply mainsOff = {{"type", "Mains\n"}, {"online", "0\n"}};
    auto battery = [](const char* capacity) {
        return Supply{{"type", "Battery\n"}, {"capacity", capacity}, {"status", "Discharging\n"}};
    };
    // 10900000 of 100000000 is 10.9 %, refused like 10 while 11 is allowed, so the fraction does
    // not count. With energy_full at 0 no ratio can be formed and the capacity of 4 decides. A
    // battery of scope Device does not power the machine, so its 2 % is ignored. For a USB supply,
    // online 2 counts as much as 1.
    const std::vector<Case> cases = {
        {"no supplies", {}, true},
        {"mains only", {{"AC", mainsOn}}, true},
        {"on mains, battery low", {{"AC", mainsOn}, {"BAT0", battery("3\n")}}, true},
        {"on battery at 11 %", {{"AC", mainsOff}, {"BAT0", battery("11\n")}}, true},
        {"on battery at 10 %", {{"AC", mainsOff}, {"BAT0", battery("10\n")}}, false},
        {"on battery at 10.9 %",
         {{"AC", mainsOff},
          {"BAT0",
           {{"type", "Battery"}, {"energy_now", "10900000"}, {"energy_full", "100000000"}}}},
         false},
        {"charge counters at 50 %",
         {{"BAT1", {{"type", "Battery"}, {"charge_now", "2000"}, {"charge_full", "4000"}}}},
         true},
        {"a full of 0 falls back to the percentage",
         {{"BAT0",
           {{"type", "Battery"}, {"energy_now", "5"}, {"energy_full", "0"}, {"capacity", "4"}}}},
         false},
        {"a battery without a charge is passed over",
         {{"BAT0", {{"type", "Battery"}}}, {"BAT1", battery("5\n")}},
         false},
        {"no battery gives a charge", {{"BAT0", {{"type", "Battery"}, {"capacity", "x"}}}}, true},
        {"only a mouse's battery",
         {{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "2"}}}},
         true},
        {"a USB supply online",
         {{"usb", {{"type", "USB"}, {"online", "1"}}}, {"BAT0", battery("2\n")}},
         true},
        {"a programmable USB supply online",
         {{"usb", {{"type", "USB"}, {"online", "2\n"}}}, {"BAT0", battery("2\n")}},
         true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        TemporaryFolder folder;
        // Only writing files brings this folder into being, so the row without supplies passes a
        // path that does not exist.
        const fs::path root = folder / "power_supply";
        for (const auto& [name, files] : each.supplies)
            for (const auto& [file, text] : files)
                writeTestFile(root / name / file, text);
        EXPECT_EQ(PowerSource::allowsKeepAwake(root), each.allows);
    }
}

} // namespace
} // namespace tollin
