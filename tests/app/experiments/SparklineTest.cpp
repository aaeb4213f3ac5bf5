/*
 * Checks how Sparkline::points turns samples into coordinates: the newest sample stands at the
 * right edge, and y falls linearly from the baseline to the top as a value nears the ceiling.
 */
#include "Sparkline.h"

#include <gtest/gtest.h>

namespace tollin {
namespace {

TEST(Sparkline, PointsStandAtTheRightEdgeAndScaleToTheCeiling)
{
    // 120 samples span the width in 119 steps, so this width keeps the expected x values whole.
    const double w = 119; // one point per step
    const double h = 18;
    struct Case {
        const char* name;
        std::vector<std::optional<double>> values;
        double ceiling;
        std::vector<QPointF> points;
    };
    // Each y is h * (1 - value / ceiling), held at the top: 0.25 gives 18 * 0.75 = 13.5, and 2
    // over a ceiling of 1 gives 0.
    const std::vector<Case> cases = {
        {"none", {}, 1, {}},
        {"one sample draws nothing", {0.5}, 1, {}},
        {"two samples end at the right edge", {0.5, 1}, 1, {{118, 9}, {119, 0}}},
        {"above the ceiling is the top", {2, 0.25}, 1, {{118, 0}, {119, 13.5}}},
        {"unknown is the baseline", {std::nullopt, 0.5}, 1, {{118, 18}, {119, 9}}},
        {"light cpu stays low", {0.2, 0.4}, 1, {{118, 14.4}, {119, 10.8}}},
        {"busy cpu fills", {2, 4}, 4, {{118, 9}, {119, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto points = Sparkline::points(c.values, c.ceiling, w, h);
        // Stops here on a mismatch, because the loop indexes the expected points by the actual
        // count.
        ASSERT_EQ(points.size(), c.points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_NEAR(points[i].x(), c.points[i].x(), 1e-9);
            EXPECT_NEAR(points[i].y(), c.points[i].y(), 1e-9);
        }
    }
}

TEST(Sparkline, AHundredAndTwentySamplesSpanTheWidthAndOlderOnesFallOffTheLeft)
{
    std::vector<std::optional<double>> values(120, 0.5);
    auto points = Sparkline::points(values, 1, 240, 18);
    EXPECT_NEAR(points.front().x(), 0, 1e-9);
    EXPECT_NEAR(points.back().x(), 240, 1e-9);
    // More samples must not squeeze the line: with all 130 placed at 240 / 119 per step, the first
    // lands near -20.
    values.resize(130, 0.5);
    points = Sparkline::points(values, 1, 240, 18);
    EXPECT_LT(points.front().x(), 0);
    EXPECT_NEAR(points.back().x(), 240, 1e-9);
}

} // namespace
} // namespace tollin
