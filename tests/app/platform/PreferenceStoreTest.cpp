/*
 * Drives PreferenceStore over an INI file in a temporary folder and counts its change signals. A
 * signal is due only when the value as read changes, which is why defaults, repeated writes and
 * clamped values are each tried. The second test also writes to the underlying QSettings directly,
 * to see how the store reads values it did not write.
 */
#include "PreferenceStore.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <limits>

namespace tollin {
namespace {

using test::TemporaryFolder;

// Each call names the same file in the folder, so a second store finds what the first one saved.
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

// The experiment list's height stays within 84 to 640 however it is written or stored.
TEST(PreferenceStore, ExperimentListHeightIsClamped)
{
    TemporaryFolder folder;
    auto settings = settingsIn(folder);
    // Taken before the move, since the unique_ptr is empty afterwards. The store now owns the
    // object, so this pointer is good only while preferences lives.
    QSettings* raw = settings.get();
    PreferenceStore preferences(std::move(settings));
    EXPECT_EQ(preferences.experimentListHeight(), 260);
    int changes = 0;
    QObject::connect(&preferences, &PreferenceStore::experimentListHeightChanged,
                     [&] { ++changes; });
    struct Case {
        QVariant stored;
        double read;
    };
    // Numbers out of range go to the nearer bound, 10 to 84 and 9000 to 640. Text that is no
    // number, and "nan", give the default of 260.
    for (const Case& c : {Case{300.5, 300.5}, Case{10, 84}, Case{9000, 640}, Case{"tall", 260},
                          Case{"nan", 260}}) {
        // Goes past the store, so nothing is clamped on writing and no signal is sent; the
        // clamping seen here happens on reading.
        raw->setValue("experimentListHeight", c.stored);
        EXPECT_EQ(preferences.experimentListHeight(), c.read) << c.stored.toString().toStdString();
    }
    preferences.setExperimentListHeight(260); // what is read already
    EXPECT_EQ(changes, 0);
    // 5 becomes 84, a change from 260 and so one signal. The 84 after it equals what is read and
    // sends none.
    preferences.setExperimentListHeight(5);
    preferences.setExperimentListHeight(84);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(raw->value("experimentListHeight").toDouble(), 84);
    // Infinity is not treated as a very large height: it leaves 84 in place where clamping would
    // give 640.
    preferences.setExperimentListHeight(std::numeric_limits<double>::infinity());
    EXPECT_EQ(preferences.experimentListHeight(), 84);
}

} // namespace
} // namespace tollin
