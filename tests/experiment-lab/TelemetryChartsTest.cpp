/*
 * Feeds short JSON lines through Telemetry::read and compares what the TelemetryCharts constructor
 * derives from them: panels, series of x and y values, stats and counts. telemetryOf and valuesOf
 * make the telemetry, and panel makes panels both for layouts and for expectations. Passing
 * std::nullopt asks for the default layout, passing a TelemetryLayout for a configured one. A
 * series joins two keys on the lines that hold both, and a long one is thinned to the extremes of
 * its buckets.
 */
#include "TelemetryCharts.h"

#include "TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace tollin {
namespace {

using test::TemporaryFolder;
using Panel = TelemetryLayout::Panel;
using Reduce = TelemetryLayout::Reduce;
using Series = TelemetryCharts::Series;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The telemetry of a finished run that wrote these lines.
Telemetry telemetryOf(const std::vector<std::string>& lines)
{
    TemporaryFolder folder;
    const auto file = folder / "telemetry.jsonl";
    std::ofstream stream(file, std::ios::binary);
    for (const std::string& line : lines)
        stream << line << '\n';
    // The stream buffers, so it is closed before read opens the file; otherwise the last lines
    // could be missing.
    stream.close();
    Telemetry telemetry;
    telemetry.read(file, true);
    return telemetry;
}

// One key `v` holding the values, one point each.
Telemetry valuesOf(const std::vector<double>& values)
{
    std::vector<std::string> lines;
    // Value number i, from 0, lands on line i + 1, and with no step key that sequence number
    // becomes its x.
    for (double value : values)
        lines.push_back("{\"v\": " + std::to_string(value) + "}");
    return telemetryOf(lines);
}

Panel panel(std::vector<std::string> y, std::optional<std::string> x = std::nullopt)
{
    Panel panel;
    // Taken before y is moved from; y must hold at least one key, as front() needs.
    panel.title = y.front();
    panel.y = std::move(y);
    panel.x = std::move(x);
    return panel;
}

TEST(TelemetryChartsTest, DrawsTheDefaultLayoutAgainstStep)
{
    const Telemetry telemetry = telemetryOf({R"({"step": 1, "loss": 4})", R"({"loss": 3})", "oops",
                                             R"({"step": 3, "loss": 2})", R"({"step": 4})"});
    const TelemetryCharts charts(telemetry, std::nullopt);
    EXPECT_FALSE(charts.configured);
    EXPECT_THAT(charts.panels, ElementsAre(panel({"loss"}, "step")));
    EXPECT_THAT(charts.series, ElementsAre(Series{"step", "loss", 2, {1, 3}, {4, 2}}));
    EXPECT_THAT(charts.stats, IsEmpty());
    EXPECT_EQ(charts.dropped, telemetry.dropped());
    EXPECT_FALSE(charts.isEmpty());
}

TEST(TelemetryChartsTest, DrawsAgainstSequenceNumbersWithoutAStepKey)
{
    const Telemetry telemetry =
        telemetryOf({R"({"loss": 4})", R"({"loss": 3, "acc": 0.5})", R"({"loss": 2})"});
    const TelemetryCharts charts(telemetry, std::nullopt);
    EXPECT_THAT(charts.panels, ElementsAre(panel({"loss"}), panel({"acc"})));
    EXPECT_THAT(charts.series, ElementsAre(Series{std::nullopt, "loss", 3, {1, 2, 3}, {4, 3, 2}},
                                           Series{std::nullopt, "acc", 1, {2}, {0.5}}));
}

// A run that writes a key per layer or per step outgrows the default layout's panels; the keys
// past them are counted, so that the views can say they are not drawn.
TEST(TelemetryChartsTest, CountsTheKeysTheDefaultLayoutHasNoPanelFor)
{
    // `count` keys k0, k1, ..., at most 60 a line, and a step on the first line when asked.
    const auto keysOf = [](int count, bool step) {
        std::vector<std::string> lines;
        for (int first = 0; first < count; first += 60) {
            std::string line = step && first == 0 ? R"({"step": 1)" : "{";
            for (int key = first; key < std::min(count, first + 60); ++key)
                line += (line.size() > 1 ? ", \"k" : "\"k") + std::to_string(key) + "\": 1";
            lines.push_back(line + "}");
        }
        return telemetryOf(lines);
    };
    struct Case {
        int keys;
        bool step;
        std::size_t withoutPanel;
    };
    // The default layout stops at 32 panels: 40 keys leave 8 over, and the 256 kept of 300 leave
    // 224.
    const std::vector<Case> cases = {
        {5, true, 0},   {32, true, 0},     // step is the x, not a panel
        {33, false, 1},                    // the first key past the panels
        {40, true, 8},  {300, false, 224}, // the reader keeps 256 keys
    };
    for (const Case& each : cases) {
        const Telemetry telemetry = keysOf(each.keys, each.step);
        const TelemetryCharts charts(telemetry, std::nullopt);
        EXPECT_EQ(charts.panels.size(), std::min<std::size_t>(each.keys, 32)) << each.keys;
        EXPECT_EQ(charts.keysWithoutPanel, each.withoutPanel) << each.keys;
    }
    // A telemetry.toml chooses which keys it draws.
    TelemetryLayout layout;
    layout.panels = {panel({"k0"})};
    EXPECT_EQ(TelemetryCharts(keysOf(40, false), layout).keysWithoutPanel, 0u);
}

TEST(TelemetryChartsTest, JoinsTwoKeysOnThePointsTheyShare)
{
    const Telemetry telemetry =
        telemetryOf({R"({"t": 10, "a": 1})", R"({"a": 2})", R"({"t": 30})", R"({"t": 40, "a": 4})",
                     R"({"a": 5})", R"({"t": 60})"});
    TelemetryLayout layout;
    layout.panels = {panel({"a"}, "t"), panel({"t"}, "a")};
    const TelemetryCharts charts(telemetry, layout);
    EXPECT_THAT(charts.series, ElementsAre(Series{"t", "a", 2, {10, 40}, {1, 4}},
                                           Series{"a", "t", 2, {1, 4}, {10, 40}}));
}

TEST(TelemetryChartsTest, ThinsLongSeriesToTheExtremesOfEachBucket)
{
    struct Case {
        std::vector<double> values;
        int buckets;
        std::vector<double> xs; // sequence numbers kept
    };
    // A series longer than twice the buckets is cut into runs of its length divided by the
    // buckets, rounded up. Each run keeps its first lowest and its first highest value, in the
    // order they occur. In the fourth case the runs are 2 9 1 5 0 and 8 8 1 7, which keep 9 at 2
    // and 0 at 5, then 8 at 6 and 1 at 8.
    const std::vector<Case> cases = {
        {{5, 1, 9, 3}, 2, {1, 2, 3, 4}},                // 2 x 2 points or fewer: whole
        {{5, 1, 9, 3, 3, 3, 7, 8}, 2, {2, 3, 5, 8}},    // buckets of 4
        {{5, 1, 9, 3, 3, 3, 7, 8, 6}, 2, {2, 3, 6, 8}}, // buckets of 5 and 4
        {{2, 9, 1, 5, 0, 8, 8, 1, 7}, 2, {2, 5, 6, 8}}, // highest before lowest stays first
        {{4, 4, 4, 4, 4, 4, 4, 4, 4}, 2, {1, 6}},       // a flat bucket keeps its first point
        {{1, 3, 2}, 1, {1, 2}},
        {{1, 3, 2}, 0, {1, 2}}, // no buckets is taken as one
    };
    for (const Case& each : cases) {
        const TelemetryCharts charts(valuesOf(each.values), std::nullopt, each.buckets);
        ASSERT_EQ(charts.series.size(), 1u);
        const Series& series = charts.series[0];
        EXPECT_EQ(series.total, std::int64_t(each.values.size()));
        EXPECT_EQ(series.xs, each.xs);
        std::vector<double> ys;
        // x counts from 1, so x - 1 finds the value; each kept y must be the value at its x, not
        // an average.
        for (double x : each.xs)
            ys.push_back(each.values[std::size_t(x) - 1]);
        EXPECT_EQ(series.ys, ys);
    }
}

TEST(TelemetryChartsTest, BoundsEverySeriesByTwiceTheBuckets)
{
    std::vector<double> values;
    // 7919 shares no factor with 1000, so the first 1000 values are 0 to 999 once each, shuffled,
    // and the last is 0 again.
    for (int i = 0; i < 1001; ++i)
        values.push_back((i * 7919) % 1000);
    // Without the last value there are 1000 points, which the default number of buckets still
    // leaves whole.
    const TelemetryCharts whole(valuesOf({values.begin(), values.end() - 1}), std::nullopt);
    EXPECT_EQ(whole.series.at(0).xs.size(), 1000u);

    const TelemetryCharts thinned(valuesOf(values), std::nullopt);
    const Series& series = thinned.series.at(0);
    EXPECT_EQ(series.total, 1001);
    // 1001 points in runs of three make 334 buckets, 333 full and one of two, so at most 668
    // points; more than 334 shows that some bucket kept both extremes.
    EXPECT_LE(series.xs.size(), 668u);
    EXPECT_GT(series.xs.size(), 334u);
    EXPECT_TRUE(std::is_sorted(series.xs.begin(), series.xs.end()));
    // The extremes of the whole series survive.
    EXPECT_EQ(*std::min_element(series.ys.begin(), series.ys.end()), 0);
    EXPECT_EQ(*std::max_element(series.ys.begin(), series.ys.end()), 999);
}

TEST(TelemetryChartsTest, BuildsOneSeriesPerDistinctPair)
{
    const Telemetry telemetry = telemetryOf({R"({"step": 1, "tokens": 100, "loss": 3})"});
    TelemetryLayout layout;
    layout.x = "step";
    // The first two panels both settle on loss against step and share one series. Neither wall nor
    // acc is in the telemetry, yet the last panel still gets its two series, with no points.
    layout.panels = {panel({"loss"}), panel({"loss"}, "step"), panel({"loss"}, "tokens"),
                     panel({"loss", "acc"}, "wall")};
    const TelemetryCharts charts(telemetry, layout);
    EXPECT_TRUE(charts.configured);
    EXPECT_EQ(charts.panels[0].x, "step");
    EXPECT_THAT(charts.series,
                ElementsAre(Series{"step", "loss", 1, {1}, {3}},
                            Series{"tokens", "loss", 1, {100}, {3}},
                            Series{"wall", "loss", 0, {}, {}}, Series{"wall", "acc", 0, {}, {}}));

    // The results are pointers into charts.series, compared by address, so they hold only while
    // charts lives.
    EXPECT_THAT(charts.seriesFor(charts.panels[0]), ElementsAre(&charts.series[0]));
    EXPECT_THAT(charts.seriesFor(charts.panels[1]), ElementsAre(&charts.series[0]));
    EXPECT_THAT(charts.seriesFor(charts.panels[2]), ElementsAre(&charts.series[1]));
    EXPECT_THAT(charts.seriesFor(charts.panels[3]),
                ElementsAre(&charts.series[2], &charts.series[3]));
    // A panel as the layout has it, x not settled, finds no series drawn against step.
    EXPECT_THAT(charts.seriesFor(layout.panels[0]), IsEmpty());
}

TEST(TelemetryChartsTest, ReducesStatsOverAKeysValues)
{
    const Telemetry telemetry =
        telemetryOf({R"({"loss": 3})", R"({"acc": 0.5})", R"({"loss": 1})", R"({"loss": 1.5})"});
    TelemetryLayout layout;
    // The values are 3, 1 and 1.5, so last, min and max each give a different answer; a key that
    // never occurs gives no value instead of zero.
    layout.stats = {{"Last", "loss", Reduce::last},
                    {"Best", "loss", Reduce::min},
                    {"Worst", "loss", Reduce::max},
                    {"Never", "eval.loss", Reduce::min}};
    const TelemetryCharts charts(telemetry, layout);
    EXPECT_THAT(charts.stats, ElementsAre(TelemetryCharts::Stat{"Last", "loss", Reduce::last, 1.5},
                                          TelemetryCharts::Stat{"Best", "loss", Reduce::min, 1},
                                          TelemetryCharts::Stat{"Worst", "loss", Reduce::max, 3},
                                          TelemetryCharts::Stat{"Never", "eval.loss", Reduce::min,
                                                                std::nullopt}));
}

TEST(TelemetryChartsTest, IsEmptyOnlyWithoutALayoutAndPoints)
{
    const Telemetry nothing;
    const TelemetryCharts unconfigured(nothing, std::nullopt);
    EXPECT_THAT(unconfigured.panels, IsEmpty());
    EXPECT_THAT(unconfigured.series, IsEmpty());
    EXPECT_TRUE(unconfigured.isEmpty());

    // A layout with no panels still counts as a layout, even with nothing to draw.
    EXPECT_FALSE(TelemetryCharts(nothing, TelemetryLayout()).isEmpty());

    TelemetryLayout layout;
    layout.panels = {panel({"loss"})};
    EXPECT_FALSE(TelemetryCharts(nothing, layout).isEmpty());
    EXPECT_TRUE(TelemetryCharts(telemetryOf({"{}", "nope"}), std::nullopt).isEmpty());
}

} // namespace
} // namespace tollin
