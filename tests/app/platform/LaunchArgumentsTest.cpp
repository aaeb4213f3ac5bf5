/*
 * Sets the process-wide argument list and checks what the launch argument functions read from it.
 * A value is whatever argument follows the first match of its flag, while a bare flag counts by
 * its presence alone. The screenshot functions build on this and turn missing or malformed values
 * into nothing or 0. The list stays set until the next launchWith, so each check has to follow the
 * launch it is about.
 */
#include "LaunchArguments.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

namespace tollin {
namespace {

using test::ScopedEnvironment;

// The arguments as main copied them, with the program path first.
void launchWith(QStringList arguments)
{
    arguments.prepend(QStringLiteral("/opt/tollin/vandrel-tollin"));
    setLaunchArguments(arguments);
}

TEST(LaunchArguments, ScreenshotSceneAndArgumentAfter)
{
    struct Case {
        QStringList arguments;
        const char* database; // nullptr: TOLLIN_DATABASE_PATH absent
        // nullopt means no screenshot mode; an empty database path still switches it on, unlike an
        // absent one.
        std::optional<QString> scene;
    };
    const std::vector<Case> cases = {
        {{"--tollin-screen", "home"}, nullptr, std::nullopt}, // the mode needs a database
        {{"--tollin-screen", "home"}, "", "home"},            // an empty one counts
        {{"--tollin-screen", "home"}, "/tmp/demo.sqlite", "home"},
        {{"--tollin-screen"}, "/tmp/demo.sqlite", std::nullopt},            // last: no value
        {{"--tollin-screen", "run", "--tollin-screen", "home"}, "", "run"}, // first wins
        {{"--tollin-screen", "--tollin-node"}, "", "--tollin-node"},        // a flag is a value
        {{"--tollin-screen", "Home "}, "", "Home "},                        // nothing trimmed
        {{"--TOLLIN-SCREEN", "home"}, "", std::nullopt},                    // case matters
        {{}, "", std::nullopt},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.arguments.join(' ').toStdString());
        // Lives for one row, so a path set here does not leak into the next row's absent case.
        ScopedEnvironment database("TOLLIN_DATABASE_PATH", each.database);
        launchWith(each.arguments);
        EXPECT_EQ(screenshotScene(), each.scene);
    }
    // The program path is an argument like any other.
    launchWith({});
    // The search begins at index 0. With the path alone nothing follows it; with "x" added, "x" is
    // its value.
    EXPECT_EQ(argumentAfter(QStringLiteral("/opt/tollin/vandrel-tollin")), std::nullopt);
    launchWith({"x"});
    EXPECT_EQ(argumentAfter(QStringLiteral("/opt/tollin/vandrel-tollin")), "x");
}

TEST(LaunchArguments, IntegerValues)
{
    // One text is given to both flags, whose rules differ: the folder count is kept as read and
    // only the list built from it is capped, while a step out of range becomes 0.
    struct Case {
        std::optional<const char*> value; // none: the flag is absent
        std::int64_t folders;
        size_t folderCount;
        int step;
    };
    // "7" is kept as 7 and yields the 3 folders there are, but step 0, not the nearest valid step.
    // 9223372036854775807 is the largest 64-bit value and is kept; one more does not fit and reads
    // as 0.
    const std::vector<Case> cases = {
        {std::nullopt, 0, 0, 0},
        {"0", 0, 0, 0},
        {"2", 2, 2, 2},
        {"+2", 2, 2, 2},
        {"5", 5, 3, 5},
        {"7", 7, 3, 0},
        {"-1", 0, 0, 0}, // a negative count asks for no folders
        {"-9223372036854775808", 0, 0, 0},
        {"9223372036854775807", 9223372036854775807, 3, 0},
        {"9223372036854775808", 0, 0, 0}, // does not fit
        {"", 0, 0, 0},
        {"x", 0, 0, 0},
        {" 2", 0, 0, 0},
        {"2 ", 0, 0, 0},
        {"2.0", 0, 0, 0},
        {"+", 0, 0, 0},
        {"+-2", 0, 0, 0},
        {"٣", 0, 0, 0}, // digits of another script
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.value.value_or("(absent)"));
        QStringList arguments;
        // Absent and empty are different launches: the "" row passes both flags with an empty
        // value, this one passes neither.
        if (each.value) {
            launchWith(
                {"--tollin-create-folders", *each.value, "--tollin-onboarding-step", *each.value});
        } else {
            launchWith({});
        }
        EXPECT_EQ(screenshotCreateFolders(), each.folders);
        EXPECT_EQ(screenshotFolders(screenshotCreateFolders()).size(), each.folderCount);
        EXPECT_EQ(screenshotOnboardingStep(), each.step);
    }
}

TEST(LaunchArguments, DemoFoldersAreUnderTheHomeFolder)
{
    // A fixed HOME makes the expected paths the same on any machine.
    ScopedEnvironment home("HOME", "/home/ada");
    const std::vector<std::filesystem::path> folders = screenshotFolders(3);
    EXPECT_EQ(folders,
              (std::vector<std::filesystem::path>{"/home/ada/Development/vandrel-tollin",
                                                  "/home/ada/Development/vandrel-labs-models",
                                                  "/home/ada/Development/rubric"}));
    EXPECT_TRUE(screenshotFolders(0).empty());
}

TEST(LaunchArguments, ABareFlagCountsAnywhere)
{
    // The flag stands last here, with no argument after it, so argumentAfter would find nothing;
    // presence has to be asked separately.
    launchWith({"--tollin-screen", "run", "--tollin-changes-reading"});
    EXPECT_TRUE(hasLaunchArgument(QStringLiteral("--tollin-changes-reading")));
    launchWith({"--tollin-changes-reading", "--tollin-screen", "run"});
    EXPECT_TRUE(hasLaunchArgument(QStringLiteral("--tollin-changes-reading")));
    launchWith({"--tollin-screen", "run"});
    EXPECT_FALSE(hasLaunchArgument(QStringLiteral("--tollin-changes-reading")));
}

} // namespace
} // namespace tollin
