#include "Preferences.h"

#include "LaunchArguments.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tollin {
namespace {

using test::ScopedEnvironment;
using test::TemporaryFolder;

mode_t modeOf(const std::filesystem::path& file)
{
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return status.st_mode & 07777;
}

// The file may hold an e-mail address: only its owner reads it, from the first write on and
// after QSettings has replaced it again, also when an earlier version left it readable to all.
TEST(Preferences, TheFileStaysPrivateAcrossWrites)
{
    for (bool existedOpen : {false, true}) {
        SCOPED_TRACE(existedOpen);
        TemporaryFolder folder;
        ScopedEnvironment config("XDG_CONFIG_HOME", (folder / "config").c_str());
        const std::filesystem::path file = Preferences::file();
        if (existedOpen) {
            std::filesystem::create_directories(file.parent_path());
            test::writeTestFile(file, "[General]\nsidebarWidth=300\n");
            ::chmod(file.c_str(), 0644);
        }
        for (int write = 0; write < 2; ++write) {
            auto preferences = Preferences::open();
            preferences->setValue("onboarding.answers",
                                  QByteArray("secret ") + QByteArray::number(write));
            preferences->sync();
            EXPECT_EQ(preferences->status(), QSettings::NoError);
            EXPECT_EQ(modeOf(file), 0600u);
        }
        EXPECT_EQ(Preferences::open()->value("onboarding.answers").toByteArray(), "secret 1");
        if (existedOpen) {
            EXPECT_EQ(Preferences::open()->value("sidebarWidth").toInt(), 300);
        }
    }
}

// A capture neither reads nor changes the person's preferences: its scenes' choices stay beside
// the database it was given.
TEST(Preferences, TheScreenshotModeKeepsItsOwnBesideTheDatabase)
{
    TemporaryFolder folder;
    ScopedEnvironment config("XDG_CONFIG_HOME", (folder / "config").c_str());
    const std::filesystem::path own = Preferences::file();
    std::filesystem::create_directories(own.parent_path());
    test::writeTestFile(own, "[General]\nsidePanelTab=files\n");

    ScopedEnvironment database("TOLLIN_DATABASE_PATH", (folder / "demo.sqlite").c_str());
    setLaunchArguments({"vandrel-tollin", "--tollin-screen", "experiments"});
    EXPECT_EQ(Preferences::file(), folder / "demo.sqlite.preferences.ini");
    {
        auto preferences = Preferences::open();
        EXPECT_FALSE(preferences->contains("sidePanelTab"));
        preferences->setValue("sidePanelTab", "experiments");
    }
    EXPECT_EQ(Preferences::open()->value("sidePanelTab").toString(), "experiments");
    EXPECT_EQ(modeOf(folder / "demo.sqlite.preferences.ini"), 0600u);

    setLaunchArguments({"vandrel-tollin"});
    EXPECT_EQ(Preferences::file(), own);
    EXPECT_EQ(Preferences::open()->value("sidePanelTab").toString(), "files");
}

} // namespace
} // namespace tollin
