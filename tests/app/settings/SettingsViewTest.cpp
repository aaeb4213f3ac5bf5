#include "SettingsView.h"

#include "../ui/Grabs.h"
#include "Fixture.h"
#include "SettingsPage.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tollin {
namespace {

using ::testing::ElementsAre;
using Pane = SettingsPane::Kind;

struct Frame : test::SettingsFixture {
    QSettings preferences{QString::fromStdString((folder / "preferences.ini").string()),
                          QSettings::IniFormat};
    std::unique_ptr<SettingsView> view;

    Frame()
    {
        preferences.setValue("sidebarWidth", 260.0);
        shell.openSettings();
        view = std::make_unique<SettingsView>(*workspace, shell, store, hooks(), preferences);
        view->resize(1100, 700);
    }

    QStringList selected() const
    {
        QStringList titles;
        for (RailRow* row : view->railRows())
            if (row->isSelected())
                titles << row->text();
        return titles;
    }

    RailRow* rowTitled(const QString& title) const
    {
        for (RailRow* row : view->railRows())
            if (row->text() == title)
                return row;
        return nullptr;
    }
};

TEST(SettingsView, FollowsTheAppearanceWhileShown)
{
    expectFollowsTheAppearance([] { return std::make_unique<Frame>(); },
                               [](Frame& frame) -> QWidget& { return *frame.view; });
}

TEST(SettingsView, TheRailListsThePanesInTheirGroups)
{
    Frame f;
    f.view->show();
    EXPECT_THAT(f.view->railHeadings(),
                ElementsAre("Personal", "Agents & experiments", "Projects", "More"));
    QStringList titles;
    for (RailRow* row : f.view->railRows())
        titles << row->text();
    EXPECT_THAT(titles, ElementsAre("General", "Appearance", "Agents", "Environment",
                                    "Experiments", "Literature", "vision", "Advanced"));

    // Without projects there is no Projects group at all.
    f.workspace->removeProject(f.project.id);
    EXPECT_THAT(f.view->railHeadings(), ElementsAre("Personal", "Agents & experiments", "More"));
}

TEST(SettingsView, TypedSearchTextFollowsTheAppearance)
{
    // The field is made in one appearance and shown after a switch, as when the person changes
    // the theme: the typed text must take the new ink, not keep the old one.
    for (Appearance first : {Appearance::light, Appearance::dark}) {
        AppearanceScope before(first);
        Frame f;
        f.view->show();
        const Appearance second = first == Appearance::dark ? Appearance::light : Appearance::dark;
        AppearanceScope after(second);
        QApplication::processEvents();
        EXPECT_EQ(f.view->searchField()->edit()->palette().color(QPalette::Text), Palette::ink())
            << appearanceName(second);
    }
}

TEST(SettingsView, SelectionFollowsThePaneAndTheSearch)
{
    Frame f;
    f.view->show();
    EXPECT_THAT(f.selected(), ElementsAre("General"));
    QTest::keyClicks(f.view->searchField()->edit(), "t");
    EXPECT_EQ(f.shell.settingsQuery(), "t");
    EXPECT_TRUE(f.selected().isEmpty());
    EXPECT_TRUE(f.view->searchField()->keyHint()->isHidden());
    EXPECT_FALSE(f.view->searchField()->clearButton()->isHidden());
    QTest::keyClick(f.view->searchField()->edit(), Qt::Key_Backspace);
    EXPECT_THAT(f.selected(), ElementsAre("General"));

    // Spaces count as a search in the rail.
    f.shell.setSettingsQuery("  ");
    EXPECT_TRUE(f.selected().isEmpty());

    // A click during a search ends it and shows the row's pane.
    QTest::mouseClick(f.rowTitled("vision"), Qt::LeftButton);
    EXPECT_EQ(f.shell.settingsQuery(), "");
    EXPECT_EQ(f.shell.settingsPane(), SettingsPane::project(QString::fromStdString(f.project.id)));
    EXPECT_THAT(f.selected(), ElementsAre("vision"));
    EXPECT_EQ(f.view->page()->shownItems().first(), "title:vision");
}

TEST(SettingsView, BackClearsTheSearchFirstAndTheKeysOnlyActWhileShown)
{
    Frame f;
    EXPECT_FALSE(f.view->backAction()->isEnabled());
    EXPECT_FALSE(f.view->findAction()->isEnabled());
    f.view->show();
    EXPECT_TRUE(f.view->backAction()->isEnabled());
    EXPECT_TRUE(f.view->findAction()->isEnabled());
    f.shell.setSettingsPane({Pane::agents, {}});
    f.shell.setSettingsQuery("auto");
    f.view->backButton()->click();
    EXPECT_EQ(f.shell.settingsQuery(), "");
    EXPECT_TRUE(f.shell.showsSettings());
    f.view->backButton()->click();
    EXPECT_FALSE(f.shell.showsSettings());
    EXPECT_EQ(f.shell.settingsPane(), (SettingsPane{Pane::agents, {}})); // kept for next time
    f.view->hide();
    EXPECT_FALSE(f.view->findAction()->isEnabled());
}

// The keys as an X server delivers them (run under xvfb by the gui-x11 test).
TEST(SettingsView, KeysEscapeTwiceAndCtrlF)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "keys are tested under an X server";
    Frame f;
    f.view->show();
    f.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.view.get()));
    f.view->page()->setFocus();

    // Ctrl+F from elsewhere in the frame focuses the search field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->searchField()->edit()->hasFocus(); }, 2000));
    QTest::keyClicks(f.view->searchField()->edit(), "sound");
    EXPECT_EQ(f.shell.settingsQuery(), "sound");

    // Escape: first the search, then the settings.
    QTest::keyClick(f.view->searchField()->edit(), Qt::Key_Escape);
    EXPECT_EQ(f.shell.settingsQuery(), "");
    EXPECT_TRUE(f.shell.showsSettings());
    QTest::keyClick(f.view->searchField()->edit(), Qt::Key_Escape);
    EXPECT_FALSE(f.shell.showsSettings());
}

TEST(SettingsView, TheRailIsAsWideAsTheSidebar)
{
    Frame f;
    f.view->show();
    RailRow* row = f.view->railRows().front();
    QWidget* rail = row;
    while (rail->parentWidget() != f.view.get())
        rail = rail->parentWidget();
    EXPECT_EQ(rail->width(), 260);
    f.preferences.setValue("sidebarWidth", 300.0);
    f.view->hide();
    f.view->show();
    EXPECT_EQ(rail->width(), 300);

    // A width edited by hand in the preferences file takes the sidebar's own limits, so the
    // page keeps its room; what is not a width is the standard one.
    const std::vector<std::pair<QVariant, int>> stored = {
        {5000.0, 400},
        {-30.0, 200},
        {QStringLiteral("1e300"), 400},
        {QStringLiteral("inf"), 400},
        {QStringLiteral("nan"), 240},
        {QStringLiteral("wide"), 240},
    };
    for (const auto& [value, width] : stored) {
        SCOPED_TRACE(value.toString().toStdString());
        f.preferences.setValue("sidebarWidth", value);
        f.view->hide();
        f.view->show();
        EXPECT_EQ(rail->width(), width);
    }
}

// The rail's rows are not keyboard stops, so neither is the area that scrolls them: Tab from the
// search field goes on to the page, and Shift+Tab from the page comes back to the field.
TEST(SettingsView, TabFromTheSearchFieldGoesToThePage)
{
    Frame f;
    f.view->show();
    f.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.view.get()));
    QLineEdit* search = f.view->searchField()->edit();
    search->setFocus(Qt::TabFocusReason);
    QTest::keyClick(search, Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(focused == f.view->page() || f.view->page()->isAncestorOf(focused))
        << focused->metaObject()->className();
    QTest::keyClick(focused, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), search);
}

} // namespace
} // namespace tollin
