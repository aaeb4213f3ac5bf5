#include "StatusDot.h"

#include "Grabs.h"
#include "Motion.h"

#include <QBoxLayout>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

TEST(StatusDot, StatesDrawTheirSizeAndLabel)
{
    struct Case {
        StatusDot::State state;
        QSize size;
        const char* label;
    };
    const Case cases[] = {
        {StatusDot::State::none, {0, 0}, ""},
        {StatusDot::State::live, {7, 7}, "Working"},
        {StatusDot::State::failed, {7, 7}, "Failed"},
    };
    for (const Case& c : cases) {
        StatusDot dot(c.state);
        EXPECT_EQ(dot.size(), c.size) << c.label;
        EXPECT_EQ(dot.sizeHint(), c.size) << c.label;
        EXPECT_EQ(dot.accessibleName(), c.label);
    }
}

// Watches a shown live dot for a while and gives the lowest and highest opacity it had.
std::pair<double, double> watchPulse(StatusDot& dot, int milliseconds)
{
    double low = dot.opacity(), high = dot.opacity();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QTest::qWait(20);
        low = std::min(low, dot.opacity());
        high = std::max(high, dot.opacity());
    }
    return {low, high};
}

TEST(StatusDot, LivePulseStaysWithinItsPhasesAndStartsFull)
{
    StatusDot dot(StatusDot::State::live);
    dot.show();
    EXPECT_TRUE(dot.isPulsing());
    EXPECT_DOUBLE_EQ(dot.opacity(), 1.0);
    const auto [low, high] = watchPulse(dot, 1000);
    EXPECT_GE(low, StatusDot::dimmest - 1e-9);
    EXPECT_LT(low, 0.6); // it did dim
    EXPECT_LE(high, 1.0);
}

TEST(StatusDot, PulseStandsStillWhenMotionIsReducedOrFrozen)
{
    struct Case {
        const char* name;
        bool reduceMotion;
        bool frozen;
    };
    const Case cases[] = {
        {"reduced motion", true, false}, {"screenshot mode", false, true}, {"both", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusDot dot(StatusDot::State::live);
        dot.setReduceMotion(c.reduceMotion);
        dot.setFrozen(c.frozen);
        dot.show();
        EXPECT_FALSE(dot.isPulsing());
        const auto [low, high] = watchPulse(dot, 300);
        EXPECT_DOUBLE_EQ(low, 1.0);
        EXPECT_DOUBLE_EQ(high, 1.0);
        EXPECT_EQ(dot.accessibleName(), "Working");
    }
}

// A dot made by a host that never tells it about motion (the conversation's header) still reads
// the application's setting, and follows it while shown: on, the pulse stops at full opacity;
// off again, it starts again from full opacity.
TEST(StatusDot, FollowsTheApplicationsMotionLive)
{
    struct Case {
        const char* name;
        void (Motion::*set)(bool);
    };
    const Case cases[] = {{"reduced motion", &Motion::setReduced},
                          {"screenshot mode", &Motion::setFrozen}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (Motion::shared().*c.set)(true);
        StatusDot dot(StatusDot::State::live);
        dot.show();
        EXPECT_FALSE(dot.isPulsing());
        EXPECT_DOUBLE_EQ(watchPulse(dot, 200).first, 1.0);

        (Motion::shared().*c.set)(false);
        EXPECT_TRUE(dot.isPulsing());
        EXPECT_DOUBLE_EQ(dot.opacity(), 1.0);
        QTest::qWait(500);
        ASSERT_LT(dot.opacity(), 1.0);

        (Motion::shared().*c.set)(true);
        EXPECT_FALSE(dot.isPulsing());
        EXPECT_DOUBLE_EQ(dot.opacity(), 1.0);
        EXPECT_EQ(dot.accessibleName(), "Working");
        (Motion::shared().*c.set)(false);
    }
}

TEST(StatusDot, TurningStillOrFailedMidPulseStopsAtFullOpacity)
{
    StatusDot dot(StatusDot::State::live);
    dot.show();
    QTest::qWait(500); // well into the dimming half
    ASSERT_LT(dot.opacity(), 1.0);
    dot.setReduceMotion(true);
    EXPECT_FALSE(dot.isPulsing());
    EXPECT_DOUBLE_EQ(dot.opacity(), 1.0);

    dot.setReduceMotion(false);
    EXPECT_TRUE(dot.isPulsing());
    QTest::qWait(500);
    dot.setState(StatusDot::State::failed);
    EXPECT_FALSE(dot.isPulsing());
    EXPECT_DOUBLE_EQ(dot.opacity(), 1.0);

    // Hidden dots do not pulse; shown again, a live one starts from full opacity.
    dot.setState(StatusDot::State::live);
    dot.hide();
    EXPECT_FALSE(dot.isPulsing());
    dot.show();
    EXPECT_TRUE(dot.isPulsing());
    EXPECT_DOUBLE_EQ(dot.opacity(), 1.0);
}

TEST(StatusDot, Pictures)
{
    grabInBothAppearances("status-dot", [](QWidget& sheet, Appearance a) {
        auto* row = new QHBoxLayout(&sheet);
        for (auto state :
             {StatusDot::State::live, StatusDot::State::failed, StatusDot::State::none}) {
            auto* dot = new StatusDot(state);
            dot->setFrozen(true);
            row->addWidget(dot);
        }
        sheet.resize(60, 24);
        const QImage picture = sheet.grab().toImage();
        // The frozen live dot is drawn in the live colour at full strength.
        bool sawLive = false;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                sawLive = sawLive || picture.pixelColor(x, y) == Palette::live(a);
        EXPECT_TRUE(sawLive);
    });
}

} // namespace
} // namespace tollin
