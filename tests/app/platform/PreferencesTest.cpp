#include "Preferences.h"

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
        if (existedOpen)
            EXPECT_EQ(Preferences::open()->value("sidebarWidth").toInt(), 300);
    }
}

} // namespace
} // namespace tollin
