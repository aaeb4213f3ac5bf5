/*
 * Checks a side panel that switches between an experiments list and a files view, with a pill for
 * each. A stored preference ties them together: a panel picks its tab from it when built, a click
 * on a pill writes it, and a write from elsewhere switches a live panel. The tests build nodes and
 * preferences in a fixture first, then the panel, and wait for the tree's rows before reading
 * counts or scrolling.
 */
#include "SidePanel.h"

#include "ExperimentTree.h"
#include "ExperimentsPanel.h"
#include "FilesPanel.h"
#include "NodeRowView.h"
#include "Grabs.h"
#include "Ids.h"
#include "PreferenceStore.h"
#include "ProjectStore.h"
#include "TabPill.h"
#include "TreeFixture.h"

#include <QScrollBar>
#include <QTest>

#include <gmock/gmock.h>

namespace tollin {
namespace {


// Declare the fixture before the panel it makes: locals are destroyed in reverse order, so the
// tree and preferences then outlive the panel using them.
struct PanelFixture : test::TreeFixture {
    std::unique_ptr<SidePanel> panel()
    {
        return std::make_unique<SidePanel>(
            tree, std::vector<std::filesystem::path>{folder / "p"}, 340, [](RunTab) {},
            [](const Paper&) {}, preferences);
    }
};

TEST(SidePanel, ExperimentsPillCountsTheTreesRowsOnceShown)
{
    PanelFixture f;
    auto panel = f.panel();
    panel->show();
    f.waitForRows();
    // With no nodes yet, the pill is expected to carry no count at all, not a 0.
    EXPECT_EQ(panel->experimentsPill()->count(), std::nullopt);
    EXPECT_EQ(panel->filesPill()->count(), std::nullopt);

    f.node("baseline");
    panel->hide();
    panel->show(); // shown again: the tree is reloaded
    f.waitForRows();
    EXPECT_EQ(panel->experimentsPill()->count(), 1);
    EXPECT_EQ(panel->filesPill()->count(), std::nullopt);
    EXPECT_EQ(panel->width(), 340);
}

TEST(SidePanel, TabFollowsThePreference)
{
    struct Case {
        const char* stored; // none: no preference
        SidePanel::Tab tab;
    };
    // The match is exact: "Files" differs from "files" only in its capital, yet falls back to the
    // experiments tab.
    const Case cases[] = {{nullptr, SidePanel::Tab::experiments},
                          {"experiments", SidePanel::Tab::experiments},
                          {"files", SidePanel::Tab::files},
                          {"Files", SidePanel::Tab::experiments},
                          {"", SidePanel::Tab::experiments}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        PanelFixture f;
        // Stored before the panel is built, because the checks below read the tab straight after
        // construction, without showing it. The null case leaves the key unwritten.
        if (c.stored)
            f.raw->setValue("sidePanelTab", c.stored);
        auto panel = f.panel();
        EXPECT_EQ(panel->tab(), c.tab);
        EXPECT_EQ(panel->experimentsPill()->isSelected(), c.tab == SidePanel::Tab::experiments);
        EXPECT_EQ(panel->filesPill()->isSelected(), c.tab == SidePanel::Tab::files);
        EXPECT_EQ(panel->content()->objectName(),
                  c.tab == SidePanel::Tab::files ? "FilesPanel" : "ExperimentsPanel");
    }
}

TEST(SidePanel, PillsWriteThePreferenceAndOtherWritersSwitchThePanelAtOnce)
{
    PanelFixture f;
    auto panel = f.panel();
    panel->show();
    QTest::mouseClick(panel->filesPill(), Qt::LeftButton);
    EXPECT_EQ(f.preferences.sidePanelTab(), "files");
    EXPECT_EQ(panel->content()->objectName(), "FilesPanel");
    EXPECT_TRUE(panel->filesPill()->isSelected());

    // Clicking the pill of the tab already showing changes nothing, and keeps it selected.
    QWidget* content = panel->content();
    QTest::mouseClick(panel->filesPill(), Qt::LeftButton);
    EXPECT_EQ(panel->content(), content);
    EXPECT_TRUE(panel->filesPill()->isSelected());

    // No events are processed between this write and the checks, so the switch has to happen
    // within the call itself.
    f.preferences.setSidePanelTab("experiments");
    EXPECT_EQ(panel->content()->objectName(), "ExperimentsPanel");
    EXPECT_TRUE(panel->experimentsPill()->isSelected());
    EXPECT_FALSE(panel->filesPill()->isSelected());
}

// A switch to the files tab and back keeps the list where it was, with its selection, and the
// hidden panel stops watching the tree.
TEST(SidePanel, TabSwitchKeepsTheListsScrollAndSelection)
{
    PanelFixture f;
    // Enough rows to overflow a 600 pixel panel. A scroll bar clamps its value to its range, so
    // with too few rows the 700 set below would not hold.
    for (int i = 0; i < 60; ++i)
        f.node("node-" + std::to_string(i));
    auto panel = f.panel();
    panel->resize(340, 600);
    panel->show();
    auto* experiments = qobject_cast<ExperimentsPanel*>(panel->content());
    ASSERT_NE(experiments, nullptr);
    f.waitForRows();
    QCoreApplication::processEvents();
    experiments->select(f.tree.nodes()[40].id());
    QCoreApplication::processEvents();
    // Set only after the selection's events have run, so that nothing they do to the list can
    // replace the 700.
    experiments->list()->verticalScrollBar()->setValue(700);
    const auto selection = f.tree.selection();
    EXPECT_EQ(f.tree.watchers(), 1);

    f.preferences.setSidePanelTab("files");
    EXPECT_NE(panel->content(), experiments);
    EXPECT_FALSE(experiments->isVisible());
    EXPECT_EQ(f.tree.watchers(), 0);
    f.preferences.setSidePanelTab("experiments");
    QCoreApplication::processEvents();
    // The same widget must come back, not a rebuilt one; its scroll position depends on that.
    EXPECT_EQ(panel->content(), experiments);
    EXPECT_EQ(experiments->list()->verticalScrollBar()->value(), 700);
    EXPECT_EQ(f.tree.selection(), selection);
    EXPECT_NE(experiments->detail(), nullptr);
    EXPECT_EQ(f.tree.watchers(), 1);
}

TEST(SidePanel, PicturesInBothAppearances)
{
    PanelFixture f;
    f.node("baseline");
    f.node("lr-3e-5");
    for (const char* tab : {"experiments", "files"}) {
        f.preferences.setSidePanelTab(tab);
        grabInBothAppearances(QString("side-panel-") + tab, [&](QWidget& sheet, Appearance) {
            // The sheet is the parent and so deletes the panel.
            auto* panel = new SidePanel(
                f.tree, {f.folder / "p"}, 340, [](RunTab) {}, [](const Paper&) {}, f.preferences,
                &sheet);
            sheet.resize(340, 240);
            panel->resize(340, 240);
            sheet.show();
            // The pill grows for the count the reload brought; let the layout catch up.
            f.waitForRows();
            QCoreApplication::processEvents();
            // Both nodes are counted whichever tab is showing, so the files picture has the 2 on
            // its experiments pill as well.
            EXPECT_EQ(panel->experimentsPill()->count(), 2);
        });
    }
}

} // namespace
} // namespace tollin
