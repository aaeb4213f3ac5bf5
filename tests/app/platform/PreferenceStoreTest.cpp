#include "PreferenceStore.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

namespace tollin {
namespace {

using test::TemporaryFolder;

std::unique_ptr<QSettings> settingsIn(const TemporaryFolder& folder)
{
    return std::make_unique<QSettings>(
        QString::fromStdString((folder / "preferences.ini").string()), QSettings::IniFormat);
}

TEST(PreferenceStore, DefaultsChangesAndTheirSignals)
{
    TemporaryFolder folder;
    PreferenceStore preferences(settingsIn(folder));
    EXPECT_TRUE(preferences.showsExperiments());
    EXPECT_EQ(preferences.sidePanelTab(), "experiments");

    int shows = 0, tabs = 0;
    QObject::connect(&preferences, &PreferenceStore::showsExperimentsChanged, [&] { ++shows; });
    QObject::connect(&preferences, &PreferenceStore::sidePanelTabChanged, [&] { ++tabs; });
    // Writing what is already read, the defaults included, tells nobody.
    preferences.setShowsExperiments(true);
    preferences.setSidePanelTab("experiments");
    EXPECT_EQ(shows + tabs, 0);

    preferences.setShowsExperiments(false);
    preferences.setSidePanelTab("files");
    preferences.setSidePanelTab("files");
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(tabs, 1);

    // Kept in the file, as the next run reads it.
    preferences.sync();
    PreferenceStore again(settingsIn(folder));
    EXPECT_FALSE(again.showsExperiments());
    EXPECT_EQ(again.sidePanelTab(), "files");
}

} // namespace
} // namespace tollin
