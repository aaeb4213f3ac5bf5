#include "HeroBackground.h"

#include "Motion.h"
#include "MotionReset.h"
#include "OnboardingView.h"
#include "SettingsStore.h"
#include "TemporaryFolder.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace tollin {
namespace {

constexpr HeroGlow kGlow{0.64, 1.02, 0.86, 0.96, 1.05};

using test::MotionReset;

// A shown background in an active window, and a second window to take the activation away.
struct BackgroundFixture {
    MotionReset reset;
    HeroBackground background{kGlow};
    QWidget other;

    BackgroundFixture()
    {
        background.resize(320, 200);
        other.resize(100, 100);
        activate(&background);
    }
    static void activate(QWidget* window)
    {
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    }
    int framesOver(int milliseconds)
    {
        const int before = background.frames();
        QTest::qWait(milliseconds);
        return background.frames() - before;
    }
};

void expectGlow(const HeroGlow& actual, const HeroGlow& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
    EXPECT_NEAR(actual.width, expected.width, 1e-9);
    EXPECT_NEAR(actual.height, expected.height, 1e-9);
    EXPECT_NEAR(actual.strength, expected.strength, 1e-9);
}

TEST(HeroBackground, TheGlowDriftsAndBreathesAroundItsPlace)
{
    // At rest (reduced motion) only the centre's fixed phase remains.
    expectGlow(driftedGlow(kGlow, 0),
               {0.64, 1.02 + 0.018 * std::sin(1.3), 0.86, 0.96, 1.05});
    const double t = 10;
    const double breath = 1 + 0.03 * std::sin(0.23 * t);
    expectGlow(driftedGlow(kGlow, t),
               {0.64 + 0.016 * std::sin(0.41 * t) + 0.006 * std::sin(0.97 * t),
                1.02 + 0.018 * std::sin(0.29 * t + 1.3), 0.86 * breath, 0.96 * breath,
                1.05 * (1 + 0.04 * std::sin(0.53 * t))});
    for (double seconds = 0; seconds < 60; seconds += 0.7) {
        const HeroGlow drifted = driftedGlow(kGlow, seconds);
        EXPECT_LE(std::abs(drifted.x - kGlow.x), 0.022 + 1e-12);
        EXPECT_LE(std::abs(drifted.strength / kGlow.strength - 1), 0.04 + 1e-12);
    }
}

// The picture is lit from the glow: brightest toward its centre, dark far from it, and a weaker
// glow lights less.
TEST(HeroBackground, ThePictureIsLitFromTheGlow)
{
    const QSize size(64, 40);
    const QImage full = heroImage(size, {0.5, 0.9, 0.6, 0.6, 1.0});
    const QImage faint = heroImage(size, {0.5, 0.9, 0.6, 0.6, 0.4});
    auto blue = [](const QImage& image, int x, int y) { return qBlue(image.pixel(x, y)); };
    EXPECT_GT(blue(full, 32, 36), blue(full, 32, 2) + 80);
    EXPECT_GT(blue(full, 32, 36), blue(full, 2, 36));
    EXPECT_GT(blue(full, 32, 36), blue(faint, 32, 36) + 40);
    // Far from the glow both are the ground.
    EXPECT_NEAR(blue(full, 0, 0), blue(faint, 0, 0), 3);
    EXPECT_LT(blue(full, 0, 0), 60);
    EXPECT_TRUE(heroImage(QSize(), kGlow).isNull());
}

// A frame is the small picture scaled up bilinearly, each pixel's centre placed on it, whole
// multiples of the scale or not, and even below one small pixel.
TEST(HeroBackground, AFrameIsTheSmallPictureScaledUpSmoothly)
{
    HeroBackground background(kGlow);
    for (QSize size : {QSize(64, 40), QSize(101, 37), QSize(90, 20), QSize(3, 3)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        QImage frame(size, QImage::Format_RGB32);
        frame.fill(Qt::red);
        QPainter painter(&frame);
        background.drawFrame(painter, size, 0);
        painter.end();
        const QSize smallSize((size.width() + 7) / 8, (size.height() + 7) / 8);
        const QImage small = heroImage(smallSize, driftedGlow(kGlow, 0));
        auto sample = [&](int x, int y, int channel) {
            auto place = [](int at, int count) {
                const double along = std::clamp((at + 0.5) / 8 - 0.5, 0.0, count - 1.0);
                const int first = std::min(int(along), count - 1);
                return std::pair(first, along - first);
            };
            const auto [left, across] = place(x, smallSize.width());
            const auto [top, down] = place(y, smallSize.height());
            auto at = [&](int column, int row) {
                const QRgb pixel = small.pixel(std::min(column, smallSize.width() - 1),
                                               std::min(row, smallSize.height() - 1));
                return channel == 0 ? qRed(pixel) : channel == 1 ? qGreen(pixel) : qBlue(pixel);
            };
            const double upper = at(left, top) * (1 - across) + at(left + 1, top) * across;
            const double lower = at(left, top + 1) * (1 - across) + at(left + 1, top + 1) * across;
            return upper * (1 - down) + lower * down;
        };
        int worst = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QRgb pixel = frame.pixel(x, y);
                const int channels[] = {qRed(pixel), qGreen(pixel), qBlue(pixel)};
                for (int channel = 0; channel < 3; ++channel)
                    worst = std::max(worst, int(std::abs(channels[channel] -
                                                         sample(x, y, channel))));
            }
        EXPECT_LE(worst, 2);
    }
}

// A frame is written straight into the picture being painted where it can be: at the painter's
// offset, only inside the paint's clip, leaving every other pixel as it was; a scaled painter
// gets the same frame through a picture. A window's partial repaint touches only its part.
TEST(HeroBackground, AFrameLandsOnlyWhereThePaintMayGo)
{
    HeroBackground background(kGlow);
    const QSize size(101, 37);
    const QRgb untouched = qRgb(255, 0, 255);
    QImage plain(size, QImage::Format_RGB32);
    {
        QPainter painter(&plain);
        background.drawFrame(painter, size, 0);
    }
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        QImage target(160, 90, format);
        target.fill(untouched);
        {
            QPainter painter(&target);
            painter.translate(30, 20);
            painter.setClipRect(QRect(10, 5, 40, 60)); // reaches below the frame
            background.drawFrame(painter, size, 0);
        }
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x) {
                const QPoint at(x - 30, y - 20);
                const bool inside = QRect(10, 5, 40, 32).contains(at);
                ASSERT_EQ(target.pixel(x, y) | 0xff000000u,
                          inside ? plain.pixel(at) : untouched)
                    << x << "," << y;
            }
    }
    QImage doubled(2 * size.width(), 2 * size.height(), QImage::Format_RGB32);
    {
        QPainter painter(&doubled);
        painter.scale(2, 2);
        background.drawFrame(painter, size, 0);
    }
    for (QPoint at : {QPoint(0, 0), QPoint(50, 20), QPoint(100, 36)})
        EXPECT_EQ(doubled.pixel(2 * at), plain.pixel(at));

    // Through a window: the background at an offset under a sibling, a repaint of one part.
    QWidget window;
    window.resize(200, 120);
    auto* shown = new HeroBackground(kGlow, &window);
    shown->setGeometry(20, 10, 101, 37);
    auto* cover = new QWidget(&window);
    cover->setStyleSheet("background: rgb(0, 255, 0);");
    cover->setGeometry(60, 0, 30, 30);
    window.show();
    QImage picture(window.size(), QImage::Format_RGB32);
    picture.fill(untouched);
    const QRect part(40, 15, 60, 50);
    window.render(&picture, part.topLeft(), QRegion(part));
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QPoint at(x, y);
            QRgb wanted = untouched;
            if (part.contains(at) && cover->geometry().contains(at))
                wanted = qRgb(0, 255, 0);
            else if (part.contains(at) && shown->geometry().contains(at))
                wanted = plain.pixel(at - shown->pos());
            else if (part.contains(at))
                continue; // the window's own ground
            ASSERT_EQ(picture.pixel(at) | 0xff000000u, wanted) << x << "," << y;
        }
}

TEST(HeroBackground, FramesRunOnlyWhileTheWindowIsActive)
{
    BackgroundFixture f;
    ASSERT_TRUE(f.background.isRunning());
    EXPECT_GT(f.framesOver(300), 5);

    BackgroundFixture::activate(&f.other);
    EXPECT_FALSE(f.background.isRunning());
    f.framesOver(50); // the frame already asked for
    EXPECT_EQ(f.framesOver(500), 0);
    const double paused = f.background.motionTime();

    // Back again, the motion takes up the present time, not where it stopped.
    BackgroundFixture::activate(&f.background);
    EXPECT_TRUE(f.background.isRunning());
    EXPECT_GT(f.framesOver(100), 0);
    EXPECT_GT(f.background.motionTime(), paused + 0.5);
}

TEST(HeroBackground, ReducedMotionAndTheScreenshotModeHoldTheFirstPicture)
{
    for (bool reduced : {true, false}) {
        SCOPED_TRACE(reduced);
        BackgroundFixture f;
        ASSERT_TRUE(f.background.isRunning());
        QTest::qWait(50);
        if (reduced)
            Motion::shared().setReduced(true);
        else
            Motion::shared().setFrozen(true);
        EXPECT_FALSE(f.background.isRunning());
        EXPECT_EQ(f.background.motionTime(), 0);
        f.framesOver(50);
        EXPECT_EQ(f.framesOver(300), 0);
        Motion::shared().setReduced(false);
        Motion::shared().setFrozen(false);
        EXPECT_TRUE(f.background.isRunning());
    }
}

// While the frames stand, a new glow still shows, and an eased move passes the values between.
TEST(HeroBackground, AGlowChangeIsDrawnAndEasedEvenWhilePaused)
{
    BackgroundFixture f;
    BackgroundFixture::activate(&f.other);
    ASSERT_FALSE(f.background.isRunning());
    f.framesOver(50);
    const HeroGlow target{0.2, 0.5, 0.5, 0.5, 0.5};
    f.background.setGlow(target, 0.6);
    QTest::qWait(150);
    const HeroGlow between = f.background.glow();
    EXPECT_LT(between.x, kGlow.x);
    EXPECT_GT(between.x, target.x);
    EXPECT_LT(between.strength, kGlow.strength);
    EXPECT_GT(between.strength, target.strength);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.background.glow() == target; }, 2000));
    EXPECT_GT(f.framesOver(50), 0);
    EXPECT_FALSE(f.background.isRunning());

    // Frozen, the glow is where it goes at once.
    Motion::shared().setFrozen(true);
    f.background.setGlow(kGlow, 1.4);
    EXPECT_EQ(f.background.glow(), kGlow);
}

// The introduction's glow: low and faint until it shows, then the step's, and one still glow
// under reduced motion whatever the step.
TEST(HeroBackground, TheIntroductionRisesToEachStepsGlow)
{
    MotionReset reset;
    test::TemporaryFolder folder;
    SettingsStore store{folder / "settings.toml", [] { return QStringList(); }};
    OnboardingView view(OnboardingStep::harness, {}, {}, store);
    view.setToolCheck([] { return MissingTools(); });
    expectGlow(view.glow(), {0.76, 1.55, 0.5, 0.6, 0.4});
    expectGlow(view.background()->glow(), {0.76, 1.55, 0.5, 0.6, 0.4});
    view.resize(800, 600);
    view.show();
    expectGlow(view.glow(), {0.64, 1.02, 0.86, 0.96, 1.05});
    expectGlow(view.background()->targetGlow(), {0.64, 1.02, 0.86, 0.96, 1.05});
    EXPECT_EQ(view.background()->geometry(), view.rect());
    view.advance(+1);
    expectGlow(view.background()->targetGlow(), {0.82, 1.12, 0.62, 0.76, 0.95});
    Motion::shared().setReduced(true);
    for (int by : {-1, +1, +1}) {
        view.advance(by);
        expectGlow(view.background()->targetGlow(), {0.74, 1.1, 0.7, 0.85, 1.0});
    }
}

} // namespace
} // namespace tollin
