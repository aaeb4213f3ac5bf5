#include "Reveal.h"

#include "Motion.h"
#include "MotionReset.h"
#include "OnboardingView.h"
#include "SettingsStore.h"
#include "TemporaryFolder.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

using test::MotionReset;

// Lines arrive 0.07 s apart after 0.12 s; under reduced motion at once and only fading.
TEST(Reveal, LinesArriveOneAfterAnother)
{
    MotionReset reset;
    const double starts[] = {0.12, 0.19, 0.26, 0.33, 0.40};
    for (int order = 0; order < 5; ++order) {
        RevealEffect reveal(order, true, 0);
        EXPECT_NEAR(reveal.delay(), starts[order], 1e-9);
        EXPECT_EQ(reveal.blurRadius(), 6);
        EXPECT_EQ(reveal.shift(), 24);
    }
    EXPECT_NEAR(RevealEffect(1, true, 0.5).delay(), 0.69, 1e-9);
    EXPECT_EQ(RevealEffect(0, false, 0).shift(), -24);

    Motion::shared().setReduced(true);
    RevealEffect still(3, false, 0.5);
    EXPECT_EQ(still.delay(), 0);
    EXPECT_EQ(still.blurRadius(), 0);
    EXPECT_EQ(still.shift(), 0);
    EXPECT_FALSE(still.isShown());

    Motion::shared().setReduced(false);
    Motion::shared().setFrozen(true);
    EXPECT_TRUE(RevealEffect(2, true, 0).isShown());
}

// A started line is hidden until its delay has passed, then settles sharp and in place.
TEST(Reveal, AStartedLineSettles)
{
    MotionReset reset;
    QLabel label("Train models of your own.");
    auto* reveal = new RevealEffect(0, true, 0);
    label.setGraphicsEffect(reveal);
    label.show();
    reveal->start();
    QTest::qWait(60);
    EXPECT_EQ(reveal->progress(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reveal->isShown(); }, 3000));
    EXPECT_EQ(reveal->blurRadius(), 0);
    EXPECT_EQ(reveal->shift(), 0);
}

TEST(Reveal, ABlurSpreadsLightAndKeepsItsSize)
{
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 18; y < 22; ++y)
        for (int x = 18; x < 22; ++x)
            image.setPixel(x, y, qRgba(255, 255, 255, 255));
    EXPECT_EQ(blurredImage(image, 0.2), image);
    const QImage blurred = blurredImage(image, 6);
    EXPECT_EQ(blurred.size(), image.size());
    EXPECT_LT(qAlpha(blurred.pixel(20, 20)), 255);
    EXPECT_GT(qAlpha(blurred.pixel(16, 20)), 0);
    EXPECT_EQ(qAlpha(blurred.pixel(0, 0)), 0);
}

// Each move lets the new page's lines arrive in their order and direction; the screenshot mode
// leaves them plain.
TEST(Reveal, TheIntroductionRevealsEachPage)
{
    MotionReset reset;
    test::TemporaryFolder folder;
    SettingsStore store{folder / "settings.toml", [] { return QStringList(); }};
    OnboardingView view(OnboardingStep::lab, {}, {}, store);
    view.setToolCheck([] { return MissingTools(); });
    view.resize(1280, 800);
    view.show();
    auto revealOf = [](QWidget* widget) {
        return dynamic_cast<RevealEffect*>(widget->graphicsEffect());
    };
    ASSERT_NE(revealOf(view.titleLabel()), nullptr);
    // The first page waits half a second longer; the title is its second line.
    EXPECT_NEAR(revealOf(view.titleLabel())->delay(), 0.5 + 0.12 + 0.07, 1e-9);
    view.advance(+1);
    view.advance(+1);
    EXPECT_NEAR(revealOf(view.counterLabel())->delay(), 0.12, 1e-9);
    EXPECT_NEAR(revealOf(view.titleLabel())->delay(), 0.19, 1e-9);
    EXPECT_EQ(revealOf(view.titleLabel())->shift(), 24);
    view.advance(-1);
    EXPECT_NEAR(revealOf(view.titleLabel())->delay(), 0.12, 1e-9);
    EXPECT_EQ(revealOf(view.titleLabel())->shift(), -24);

    // The page left behind fades and blurs out over the new one, then goes.
    QPointer<LeavingPage> leaving = view.findChildren<LeavingPage*>().last();
    ASSERT_TRUE(leaving);
    EXPECT_EQ(leaving->geometry(), view.rect());
    EXPECT_TRUE(QTest::qWaitFor([&] { return leaving && leaving->blurRadius() > 2; }, 1000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !leaving; }, 2000));
    EXPECT_TRUE(view.findChildren<LeavingPage*>().isEmpty());
    Motion::shared().setReduced(true);
    view.advance(+1);
    leaving = view.findChildren<LeavingPage*>().last();
    ASSERT_TRUE(leaving);
    QTest::qWait(60);
    EXPECT_EQ(leaving->blurRadius(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !leaving; }, 2000));
    Motion::shared().setReduced(false);

    Motion::shared().setFrozen(true);
    view.advance(+1);
    EXPECT_TRUE(view.findChildren<LeavingPage*>().isEmpty());
    OnboardingView still(OnboardingStep::harness, {}, {}, store);
    still.setToolCheck([] { return MissingTools(); });
    still.show();
    EXPECT_EQ(still.titleLabel()->graphicsEffect(), nullptr);
}

} // namespace
} // namespace tollin
