#include "Shell.h"

#include "Motion.h"
#include "ShellState.h"

#include <QBoxLayout>
#include <QSettings>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace tollin {
namespace {

using Content = ShellParts::Content;
using Overlay = ShellParts::Overlay;

// What fills the window and lies over it, by the state's flags.
TEST(Shell, VisiblePartsByFlags)
{
    struct Case {
        bool onboarding, settings, sidebar, createProject, search;
        ShellParts parts;
    };
    const Case cases[] = {
        {false, false, true, false, false, {Content::main, true, true, Overlay::none}},
        {false, false, false, false, false, {Content::main, false, true, Overlay::none}},
        {true, true, true, false, false, {Content::onboarding, false, false, Overlay::none}},
        {false, true, true, false, false, {Content::settings, false, false, Overlay::none}},
        {false, false, true, true, true, {Content::main, true, true, Overlay::createProject}},
        {false, true, true, false, true, {Content::settings, false, false, Overlay::search}},
        {true, false, true, false, true, {Content::onboarding, false, false, Overlay::search}},
    };
    for (const Case& c : cases) {
        ShellState shell(true, std::nullopt);
        shell.setShowsOnboarding(c.onboarding);
        shell.setShowsSettings(c.settings);
        shell.setSidebarVisible(c.sidebar);
        shell.setShowsCreateProject(c.createProject);
        shell.setShowsSearch(c.search);
        EXPECT_EQ(shellParts(shell), c.parts)
            << c.onboarding << c.settings << c.sidebar << c.createProject << c.search;
    }
}

// A click on the scrim takes down only the overlay it lies under; the sidebar's width is kept.
TEST(Shell, ScrimAndSidebarWidth)
{
    QSettings preferences(QDir::temp().filePath("tollin-shell-test.ini"), QSettings::IniFormat);
    preferences.clear();
    preferences.setValue("sidebarWidth", 900.0);
    ShellState shell(true, std::nullopt);
    Shell view(shell, preferences);
    view.resize(1200, 700);
    view.show();
    EXPECT_EQ(view.sidebarWidth(), 400);
    shell.setShowsSearch(true);
    shell.setShowsCreateProject(true);
    ASSERT_TRUE(view.scrim()->isVisible());
    QTest::mouseClick(view.scrim(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(shell.showsCreateProject());
    EXPECT_TRUE(shell.showsSearch());
    EXPECT_EQ(view.parts().overlay, Overlay::search);
    QTest::mouseClick(view.scrim(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(shell.showsSearch());
    EXPECT_FALSE(view.scrim()->isVisible());
    shell.setSidebarVisible(false);
    EXPECT_FALSE(view.sidebarColumn()->isVisible());
    preferences.clear();
}

// The create sheet sits in the middle of the window; one taller or wider than the window (a
// long list of folders) is kept inside it, its top edge with the name in sight.
TEST(Shell, CreateSheetStaysInsideTheWindow)
{
    QSettings preferences(QDir::temp().filePath("tollin-shell-sheet-test.ini"),
                          QSettings::IniFormat);
    const struct {
        QSize sheet;
        QRect placed;
    } cases[] = {
        {{520, 360}, {220, 120, 520, 360}},
        {{552, 945}, {204, 0, 552, 600}},
        {{1200, 300}, {0, 150, 960, 300}},
        {{1500, 2000}, {0, 0, 960, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet.height());
        ShellState shell(true, std::nullopt);
        Shell view(shell, preferences);
        view.resize(960, 600);
        auto* sheet = new QWidget;
        auto* column = new QVBoxLayout(sheet);
        auto* filling = new QWidget;
        filling->setMinimumSize(c.sheet);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(filling);
        view.setCreateProjectView(sheet);
        shell.setShowsCreateProject(true);
        view.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(sheet->geometry(), c.placed);
    }
    preferences.clear();
}

// A width edited by hand that is not a number reads as the standard one, as on the settings page.
TEST(Shell, SidebarWidthThatIsNotANumber)
{
    QSettings preferences(QDir::temp().filePath("tollin-shell-test.ini"), QSettings::IniFormat);
    preferences.clear();
    for (const QString& stored : {QStringLiteral("nan"), QStringLiteral("wide")}) {
        SCOPED_TRACE(stored.toStdString());
        preferences.setValue("sidebarWidth", stored);
        ShellState shell(true, std::nullopt);
        Shell view(shell, preferences);
        EXPECT_EQ(view.sidebarWidth(), 240);
        EXPECT_EQ(view.sidebarColumn()->width(), 240);
    }
    preferences.clear();
}

// Taking the introduction down shows the page below at once, under a fading picture of it: a
// short fade under reduced motion, none in the screenshot mode.
TEST(Shell, TheIntroductionFadesOut)
{
    QSettings preferences(QDir::temp().filePath("tollin-shell-fade-test.ini"),
                          QSettings::IniFormat);
    struct Case {
        bool reduced, frozen;
        int milliseconds; // 0: no fade
    } cases[] = {{false, false, 600}, {true, false, 200}, {false, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        Motion::shared().setReduced(c.reduced);
        Motion::shared().setFrozen(c.frozen);
        ShellState shell(false, std::nullopt);
        Shell view(shell, preferences);
        auto* introduction = new PlaceholderView("Introduction");
        view.setOnboardingView(introduction);
        view.resize(900, 600);
        view.show();
        ASSERT_TRUE(introduction->isVisible());

        shell.setShowsOnboarding(false);
        EXPECT_EQ(view.parts().content, Content::main);
        EXPECT_FALSE(introduction->isVisible());
        QVariantAnimation* fade = view.onboardingFade();
        if (c.milliseconds == 0) {
            EXPECT_EQ(fade, nullptr);
            continue;
        }
        ASSERT_NE(fade, nullptr);
        EXPECT_EQ(fade->duration(), c.milliseconds);
        EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::OutCubic);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.onboardingFade() == nullptr; }));
    }
    Motion::shared().setReduced(false);
    Motion::shared().setFrozen(false);
    preferences.clear();
}

} // namespace
} // namespace tollin
