#include "HomeView.h"

#include "ButtonStyles.h"
#include "Motion.h"
#include "ProjectStore.h"
#include "TemporaryFolder.h"
#include "Workspace.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

using test::TemporaryFolder;
using Case = Workspace::Screen::Case;

struct HomeFixture {
    TemporaryFolder folder;
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "db.sqlite");
    Workspace workspace{store,
                        Harness::all(),
                        Harness::claudeCode(),
                        [](OutcomeHandler<std::map<std::string, std::string>> done) {
                            done(Outcome<std::map<std::string, std::string>>::success({}));
                        },
                        false,
                        std::nullopt,
                        folder / "Runs",
                        folder / "New",
                        nullptr};
    int sheets = 0;
    HomeView view{workspace, [this] { ++sheets; }};

    HomeFixture()
    {
        view.resize(1100, 700);
        view.show();
    }
    ~HomeFixture() { workspace.closeAll(); }
};

// "New project" only asks for the sheet; the demo card goes to the demo with home on the back
// stack, so going back returns home.
TEST(HomeView, CardsAskForTheSheetAndGoToTheDemo)
{
    HomeFixture f;
    QTest::mouseClick(f.view.newProjectCard(), Qt::LeftButton);
    EXPECT_EQ(f.sheets, 1);
    EXPECT_EQ(f.workspace.screen().is(), Case::home);
    EXPECT_FALSE(f.workspace.canGoBack());

    QTest::mouseClick(f.view.demoCard(), Qt::LeftButton);
    EXPECT_EQ(f.workspace.screen().is(), Case::demo);
    ASSERT_TRUE(f.workspace.canGoBack());
    f.workspace.goBack();
    EXPECT_EQ(f.workspace.screen().is(), Case::home);
    EXPECT_EQ(f.sheets, 1);
}

// The cards keep their size in any window, side by side 14 apart, and follow the pointer.
TEST(HomeView, CardsKeepTheirSizeAndFollowThePointer)
{
    HomeFixture f;
    for (QSize window : {QSize(960, 600), QSize(1800, 1100)}) {
        f.view.resize(window);
        QCoreApplication::processEvents();
        for (HomeCard* card : {f.view.newProjectCard(), f.view.demoCard()})
            EXPECT_EQ(card->size(), QSize(240, 132));
        const QRect row = f.view.newProjectCard()->geometry().united(f.view.demoCard()->geometry());
        EXPECT_EQ(row.width(), 494);
        EXPECT_NEAR(row.center().x(), window.width() / 2, 1);
    }

    HomeCard* card = f.view.newProjectCard();
    EXPECT_FALSE(card->isHovered());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(card, &enter);
    EXPECT_TRUE(card->isHovered());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(card, &leave);
    EXPECT_FALSE(card->isHovered());
}

// Reduce Motion turned on or off while the home screen is up holds for the cards from then on:
// the screen stays as long as nothing else is opened, and a card pressed after the setting was
// turned on still shrank.
TEST(HomeView, CardsFollowAChangeOfReduceMotion)
{
    struct Restore {
        bool was = Motion::shared().reduced();
        ~Restore() { Motion::shared().setReduced(was); }
    } restore;
    Motion::shared().setReduced(false);
    HomeFixture f;
    HomeCard* card = f.view.newProjectCard();
    auto* press = qobject_cast<PressScale*>(card->graphicsEffect());
    ASSERT_NE(press, nullptr);

    for (bool reduced : {true, false}) {
        SCOPED_TRACE(reduced ? "reduced" : "not reduced");
        Motion::shared().setReduced(reduced);
        QTest::mousePress(card, Qt::LeftButton);
        const double pressed = reduced ? 1.0 : PressStyle::pressedScale;
        // The easing ends on the animation's last tick, which a busy machine may hold back.
        if (reduced)
            QTest::qWait(PressScale::milliseconds + 120);
        else
            EXPECT_TRUE(QTest::qWaitFor([&] { return press->scale() == pressed; }, 3000));
        EXPECT_DOUBLE_EQ(press->scale(), pressed);
        QTest::mouseRelease(card, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return press->scale() == 1.0; }, 3000));
    }
    EXPECT_EQ(f.sheets, 2);
}

} // namespace
} // namespace tollin
