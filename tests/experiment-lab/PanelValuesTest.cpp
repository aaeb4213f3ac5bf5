/*
 * Checks the functions that turn logged telemetry series into what a chart panel shows.
 * `keyValueMaps` picks one series for each key of the panel, and `alignedValues` joins those of a
 * run, and of a run compared with it, on one ascending list of x values with a row of optional
 * values per key. Ranges, ticks, hover, markers, legends and captions are then worked out from
 * that list and those rows, which share their indices. The joined values are also compared with a
 * slow construction straight from the maps. Small builders at the top make panels, series and
 * rows.
 */
#include "PanelValues.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <map>

namespace tollin {
namespace {

using Panel = TelemetryLayout::Panel;
using Scale = TelemetryLayout::Scale;
using Series = TelemetryCharts::Series;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Stands for a gap in a row, both when rows are built and when results are compared.
constexpr auto absent = std::nullopt;
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double largest = std::numeric_limits<double>::max();

// Passing `std::nullopt` for `x` makes a panel without an x key, whose points are placed in the
// order written. The fixed ends `min` and `max` stay unset until a test sets them.
Panel panelOf(std::vector<std::string> keys, Scale scale = Scale::linear,
              std::optional<std::string> x = "step")
{
    Panel panel;
    panel.title = "panel";
    panel.x = std::move(x);
    panel.y = std::move(keys);
    panel.scale = scale;
    return panel;
}

// The two lists may differ in length, which some tests use on purpose. A `SeriesList` holds
// pointers, so the series returned here must be kept in a variable for as long as a list refers to
// it.
Series seriesOf(std::string key, std::vector<double> xs, std::vector<double> ys)
{
    Series series;
    series.x = "step";
    series.y = std::move(key);
    series.xs = std::move(xs);
    series.ys = std::move(ys);
    return series;
}

// A row holding the values at consecutive indices.
PanelRow rowOf(std::vector<double> values)
{
    return PanelRow(values.begin(), values.end());
}

TEST(PanelValues, ValueTextTable)
{
    // Whole numbers are written in full up to 999999999999999 and with an exponent at 1e15. Others
    // get five significant digits, so 12345.678 becomes 12346.0, with ".0" marking that it is not
    // a whole number. Very small and very large fractions take an exponent: 0.001 is still plain
    // while 0.0001234 is not, and 9999999.5 is still plain while 12345678.9 is not. Negative zero
    // loses its sign.
    const std::vector<std::pair<double, std::string>> table = {
        {42, "42"},
        {-3, "-3"},
        {0.5, "0.5"},
        {3.14159265, "3.1416"},
        {12345.678, "12346.0"},
        {9999999.5, "10000000.0"},
        {0.0001234, "1.23e-04"},
        {12345678.9, "1.23e+07"},
        {1e15, "1.00e+15"},
        {10000000, "10000000"},
        // beyond the table: the edges of each form
        {999999999999999, "999999999999999"},
        {-0.0, "0"},
        {-2.5e-9, "-2.50e-09"},
        {1.5e300, "1.50e+300"},
        {0.001, "0.001"},
        {infinity, "inf"},
        {-infinity, "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& [value, text] : table)
        EXPECT_EQ(telemetryValueText(value), text) << value;
}

TEST(PanelValues, KeyValueMapsTakeOnlyWhatCanBeDrawn)
{
    // Five x values but four y values, so the point at x = 3 falls away. The second y at x = 1
    // replaces 0.4 by 0.45.
    const Series loss = seriesOf("loss", {0, 1, 2, 1, 3}, {0.5, 0.4, 0.3, 0.45});
    // The same key again: were this series used, 99 would appear at x = 0.
    const Series other = seriesOf("loss", {0}, {99});
    const Series signed_ = seriesOf("delta", {5, 3, 4}, {-1, 2, 0});
    const SeriesList series = {&loss, &other, &signed_};

    // The first series of a key serves it; the shorter list bounds the walk; a later point at
    // the same x wins, also when it arrives out of order.
    const auto linear = keyValueMaps(series, panelOf({"loss", "missing", "delta"}));
    // The key without a series still gets a map, an empty one, so that the maps stay in step with
    // the panel's keys.
    ASSERT_EQ(linear.size(), 3u);
    EXPECT_THAT(linear[0],
                ElementsAre(std::pair(0.0, 0.5), std::pair(1.0, 0.45), std::pair(2.0, 0.3)));
    EXPECT_THAT(linear[1], IsEmpty());
    EXPECT_THAT(linear[2],
                ElementsAre(std::pair(3.0, 2.0), std::pair(4.0, 0.0), std::pair(5.0, -1.0)));

    // On a log scale nothing at or below zero, nor a y that is not a number, takes part.
    const Series withNan = seriesOf("n", {1, 2}, {std::nan(""), 3});
    // Of the three points of "delta" only the 2 at x = 3 is above zero.
    const auto log = keyValueMaps({&signed_, &withNan}, panelOf({"delta", "n"}, Scale::log));
    EXPECT_THAT(log[0], ElementsAre(std::pair(3.0, 2.0)));
    EXPECT_THAT(log[1], ElementsAre(std::pair(2.0, 3.0)));
}

TEST(PanelValues, AlignedValuesJoinBothRunsOnOneAxis)
{
    const Series ownLoss = seriesOf("loss", {0, 10, 20}, {3, 2, 1});
    const Series ownAccuracy = seriesOf("accuracy", {10}, {0.5});
    const Series theirLoss = seriesOf("loss", {5, 10}, {4, 2.5});
    const Panel panel = panelOf({"loss", "accuracy"});

    const PanelValues alone = alignedValues(panel, {&ownLoss, &ownAccuracy}, std::nullopt);
    // Every x of any key is on the axis, so the accuracy row, with its single point at 10, has
    // gaps at 0 and 20.
    EXPECT_THAT(alone.xs, ElementsAre(0, 10, 20));
    EXPECT_THAT(alone.own, ElementsAre(ElementsAre(3, 2, 1), ElementsAre(absent, 0.5, absent)));
    // Without a compared run there are no rows for it at all, which differs from a compared run
    // whose rows are empty.
    EXPECT_FALSE(alone.against);

    const PanelValues both = alignedValues(panel, {&ownLoss, &ownAccuracy}, SeriesList{&theirLoss});
    // The x values 0, 10, 20 and 5, 10 join into four, with the shared 10 listed once. Both runs
    // then have a row of four entries, whichever of them wrote the x.
    EXPECT_THAT(both.xs, ElementsAre(0, 5, 10, 20));
    EXPECT_THAT(both.own[0], ElementsAre(3, absent, 2, 1));
    ASSERT_TRUE(both.against);
    // The compared run has no accuracy series, yet its row is there and is as long as the axis.
    EXPECT_THAT(*both.against, ElementsAre(ElementsAre(absent, 4, 2.5, absent),
                                           ElementsAre(absent, absent, absent, absent)));

    // A compared run given without series still makes rows, all absent.
    const PanelValues empty = alignedValues(panel, {}, SeriesList{});
    EXPECT_THAT(empty.xs, IsEmpty());
    ASSERT_TRUE(empty.against);
    EXPECT_EQ(empty.against->size(), 2u);

    // On a log scale an x where every value is dropped is not an x of the panel.
    const Series negative = seriesOf("loss", {0, 1, 2}, {-1, 0, 5});
    // The values -1 and 0 are dropped, and their x values 0 and 1 go with them.
    EXPECT_THAT(alignedValues(panelOf({"loss"}, Scale::log), {&negative}, std::nullopt).xs,
                ElementsAre(2));
}

// An entry as a list of optional doubles would hold it, a NaN equal to a NaN.
void expectEntries(const PanelRow& row, const std::vector<std::optional<double>>& entries,
                   const std::string& what)
{
    // The length is checked first, since the loop reads the row at every index of `entries`.
    ASSERT_EQ(row.size(), entries.size()) << what;
    // Collects the values that are there, for the check of the storage after the loop.
    std::vector<double> present;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::optional<double> entry = row[i];
        ASSERT_EQ(entry.has_value(), entries[i].has_value()) << what << " at " << i;
        // `has`, the index operator and the iterator are three ways to ask for the same entry and
        // must agree.
        EXPECT_EQ(row.has(i), entries[i].has_value()) << what << " at " << i;
        EXPECT_EQ((*(row.begin() + std::ptrdiff_t(i))).has_value(), entry.has_value())
            << what << " at " << i;
        if (!entry)
            continue;
        present.push_back(*entries[i]);
        // A NaN is unequal to itself, so a plain comparison would fail even for a correct row.
        if (std::isnan(*entries[i]))
            EXPECT_TRUE(std::isnan(*entry)) << what << " at " << i;
        else
            EXPECT_EQ(*entry, *entries[i]) << what << " at " << i;
    }
    // `values()` holds the present entries only. A row with many gaps must not keep a place for
    // each of them.
    ASSERT_EQ(row.values().size(), present.size()) << what;
    EXPECT_EQ(row.end() - row.begin(), std::ptrdiff_t(entries.size())) << what;
}

// A row keeps one bit per entry in words of 64, so the ends of a row and of each word are where
// an entry could land on its neighbour's value.
TEST(PanelValues, RowsKeepEveryEntryWhereItWasPut)
{
    const double nan = std::nan("");
    // Each pattern gets the index and the size of the row and returns the entry to put there, so
    // the same patterns serve every size.
    const std::vector<
        std::pair<std::string, std::function<std::optional<double>(std::size_t, std::size_t)>>>
        patterns = {
            {"all present", [](std::size_t i, std::size_t) { return double(i); }},
            {"none present", [](std::size_t, std::size_t) { return std::optional<double>(); }},
            {"only the ends",
             [](std::size_t i, std::size_t n) {
                 // With a size of 1 the first entry is also the last, so this pattern is then all
                 // present and the opposite one below is all absent.
                 return i == 0 || i + 1 == n ? std::optional<double>(-double(i)) : absent;
             }},
            {"all but the ends",
             [](std::size_t i, std::size_t n) {
                 return i == 0 || i + 1 == n ? absent : std::optional<double>(i * 0.5);
             }},
            {"every third, some not a number",
             [nan](std::size_t i, std::size_t) {
                 // Of the present entries those divisible by 7 are NaN, such as 0, 21 and 63.
                 // Entry 63 is the last of the first word.
                 return i % 3 ? absent : std::optional<double>(i % 7 ? double(i) : nan);
             }},
        };
    // Empty, tiny, and one below, at and above the edge of a word: 64 entries fill one word
    // exactly and 65 need a second, likewise 128 and 129.
    for (const std::size_t size : {0, 1, 2, 63, 64, 65, 128, 129}) {
        for (const auto& [name, entryAt] : patterns) {
            std::vector<std::optional<double>> entries;
            for (std::size_t i = 0; i < size; ++i)
                entries.push_back(entryAt(i, size));
            const std::string what = name + " of " + std::to_string(size);
            expectEntries(PanelRow(entries.begin(), entries.end()), entries, what);
        }
        // A row made from a size alone has that many entries, all of them absent.
        expectEntries(PanelRow(size), std::vector<std::optional<double>>(size), "absent");
    }

    // A value that is not a number is there; nothing absent is mistaken for it.
    const PanelRow row = {nan, absent, nan};
    ASSERT_TRUE(row[0] && row[2]);
    EXPECT_TRUE(std::isnan(*row[0]) && std::isnan(*row[2]));
    EXPECT_FALSE(row[1]);
    // The legend has to make the same distinction: a row that holds only NaN has points, and NaN
    // is its latest value, while the gap at index 1 gives no value.
    EXPECT_EQ(legendValue(row, false, std::nullopt).hasPoints, true);
    EXPECT_TRUE(std::isnan(*legendValue(row, false, std::nullopt).value));
    EXPECT_FALSE(legendValue(row, true, 1).value);
}

// The panel's values by their definition, from the maps: every x of any map, each map's value
// at each of them.
struct Aligned {
    std::vector<double> xs;
    std::vector<std::vector<std::optional<double>>> own;
    // Unset when no run is compared, as in `PanelValues`.
    std::optional<std::vector<std::vector<std::optional<double>>>> against;
};

Aligned alignedByDefinition(const Panel& panel, const SeriesList& own,
                            const std::optional<SeriesList>& against)
{
    const auto ownMaps = keyValueMaps(own, panel);
    // Without a compared run the list is empty and adds no x to the axis below.
    const auto againstMaps = against ? keyValueMaps(*against, panel) : std::vector<KeyValueMap>{};
    // Used as a sorted set: only the keys matter. Negative and positive zero compare equal and
    // therefore become one x.
    std::map<double, int> xs;
    for (const auto* maps : {&ownMaps, &againstMaps}) {
        for (const KeyValueMap& map : *maps) {
            // Indexing the map is enough to enter the x; the number stored under it is never read.
            for (const auto& [x, y] : map)
                xs[x];
        }
    }
    Aligned aligned;
    for (const auto& [x, unused] : xs)
        aligned.xs.push_back(x);
    const auto rowsOf = [&](const std::vector<KeyValueMap>& maps) {
        std::vector<std::vector<std::optional<double>>> rows;
        for (const KeyValueMap& map : maps) {
            // Copied into a map of its own so that each x can be looked up, independent of how
            // `KeyValueMap` stores its pairs.
            const std::map<double, double> byX(map.begin(), map.end());
            auto& row = rows.emplace_back();
            // One entry for each x of the common axis, found or not, so all rows have the same
            // length.
            for (const double x : aligned.xs) {
                const auto found = byX.find(x);
                row.push_back(found == byX.end() ? absent : std::optional(found->second));
            }
        }
        return rows;
    };
    aligned.own = rowsOf(ownMaps);
    // Set only for a compared run, so that the test can tell a missing run from one with nothing
    // in it.
    if (against)
        aligned.against = rowsOf(againstMaps);
    return aligned;
}

// Series mostly come in x order, and are then read where they are; the rest go through the
// maps. Either way the panel's values are the ones the maps define.
TEST(PanelValues, AlignedValuesMatchTheMapsWhateverTheSeries)
{
    const double nan = std::nan("");
    // Both lists ascend and meet only at some x values: steps of 2 give 0 to 298 and steps of 3
    // give 1 to 448. Joined with the multiples of 5 up to 195 they make 264 x values, so the rows
    // run over several words of 64 bits.
    std::vector<double> steps2, steps3, stepsY, stepsY3;
    for (int i = 0; i < 150; ++i) {
        steps2.push_back(i * 2);
        stepsY.push_back(std::sin(i) * 10);
        steps3.push_back(i * 3 + 1);
        stepsY3.push_back(std::cos(i));
    }
    std::vector<double> fives, fivesY;
    for (int i = 0; i < 40; ++i) {
        fives.push_back(i * 5);
        fivesY.push_back(i);
    }
    // Holds the series themselves, because the lists of pointers made for each case refer to them.
    struct Case {
        std::string name;
        Scale scale;
        std::vector<Series> own;
        std::optional<std::vector<Series>> against;
    };
    // The repeats out of order reduce to 1:5, 3:3, 5:1 and 9:6, the later point winning at 3 and
    // 9. On the log scale only the x values 1, 3, 4 and 5 are left, as the points at 0 and 2 have
    // no value that can be drawn. With unequal lists the shorter one decides, so "loss" keeps its
    // points at 0 and 1 and "accuracy" only the one at 4.
    const std::vector<Case> cases = {
        {"in order, at other steps, across many words",
         Scale::linear,
         {seriesOf("loss", steps2, stepsY), seriesOf("accuracy", fives, fivesY)},
         std::vector{seriesOf("loss", steps3, stepsY3)}},
        {"alone",
         Scale::linear,
         {seriesOf("loss", steps2, stepsY), seriesOf("accuracy", fives, fivesY)},
         std::nullopt},
        {"out of order, with repeats",
         Scale::linear,
         {seriesOf("loss", {5, 3, 3, 9, 1, 9}, {1, 2, 3, 4, 5, 6})},
         std::vector{seriesOf("loss", {1, 2, 3}, {7, 8, 9}), seriesOf("accuracy", {3, 3}, {1, 2})}},
        {"an x that is not a number, and zero of both signs",
         Scale::linear,
         {seriesOf("loss", {-0.0, nan, 2}, {1, 2, 3}), seriesOf("accuracy", {nan}, {1})},
         std::vector{seriesOf("loss", {nan, 0.0, 1}, {4, 5, 6})}},
        {"values that are not numbers",
         Scale::linear,
         {seriesOf("loss", {0, 1, 2}, {nan, 2, nan})},
         std::vector{seriesOf("loss", {1, 2}, {nan, 5})}},
        {"dropped on a log scale",
         Scale::log,
         {seriesOf("loss", {0, 1, 2, 3, 4}, {0, -1, nan, 4, 5}),
          seriesOf("accuracy", {0, 1}, {-1, -2})},
         std::vector{seriesOf("loss", {1, 5}, {0.5, 0.25}), seriesOf("accuracy", {4}, {0})}},
        {"lists of unequal length",
         Scale::linear,
         {seriesOf("loss", {0, 1, 2, 3}, {1, 2}), seriesOf("accuracy", {4}, {1, 2, 3})},
         std::vector{seriesOf("loss", {}, {1})}},
        {"no series at all", Scale::linear, {}, std::vector<Series>{}},
    };
    for (const Case& one : cases) {
        // The panel asks for both keys in all cases, also where a run has no series for one of
        // them.
        const Panel panel = panelOf({"loss", "accuracy"}, one.scale);
        SeriesList own;
        for (const Series& series : one.own)
            own.push_back(&series);
        // Left unset when the case has no compared run, and an empty list when it has one without
        // series. The two must not be mixed up, as they give different results.
        std::optional<SeriesList> against;
        if (one.against) {
            against.emplace();
            for (const Series& series : *one.against)
                against->push_back(&series);
        }
        const PanelValues values = alignedValues(panel, own, against);
        const Aligned expected = alignedByDefinition(panel, own, against);
        // A NaN among the x values would make this comparison fail, so points with such an x must
        // not reach the axis.
        EXPECT_EQ(values.xs, expected.xs) << one.name;
        // One row for each key of the panel, which the loop below relies on.
        ASSERT_EQ(values.own.size(), 2u) << one.name;
        for (std::size_t k = 0; k < 2; ++k)
            expectEntries(values.own[k], expected.own[k], one.name + ", own " + panel.y[k]);
        // Both sides have to agree on whether there is a compared run before its rows are read.
        ASSERT_EQ(values.against.has_value(), expected.against.has_value()) << one.name;
        if (!values.against)
            continue;
        ASSERT_EQ(values.against->size(), 2u) << one.name;
        for (std::size_t k = 0; k < 2; ++k) {
            expectEntries((*values.against)[k], (*expected.against)[k],
                          one.name + ", compared " + panel.y[k]);
        }
    }
}

TEST(PanelValues, XDomain)
{
    // A range always has some width: no x at all gives -1 to 1, and a single x is widened by one
    // on each side, so 7 gives 6 to 8. Several x values are taken as they are, without a margin.
    EXPECT_EQ(xDomain({}), (ValueRange{-1, 1}));
    EXPECT_EQ(xDomain({7}), (ValueRange{6, 8}));
    EXPECT_EQ(xDomain({2, 3, 9}), (ValueRange{2, 9}));
}

TEST(PanelValues, YDomainTable)
{
    struct Case {
        std::vector<double> values;
        Scale scale;
        ValueRange range;
    };
    // A linear range gets a tenth of its span on each side, so 0 to 1 becomes -0.1 to 1.1, and no
    // values at all are treated the same as 0 to 1. When all values are equal the margin is a
    // tenth of the value but at least 1: 50 gives 45 to 55, while 5 gives 4 to 6. On a log scale
    // the ends are divided and multiplied by 1.2, or by 2 when all values are equal.
    const std::vector<Case> table = {
        {{0, 1}, Scale::linear, {-0.1, 1.1}},
        {{5, 5, 5}, Scale::linear, {4, 6}},
        {{0.5, 200}, Scale::log, {0.5 / 1.2, 240}},
        {{0.01, 0.01}, Scale::log, {0.005, 0.02}},
        // beyond the table
        {{0, 0}, Scale::linear, {-1, 1}},
        {{50}, Scale::linear, {45, 55}},
        {{}, Scale::linear, {-0.1, 1.1}},
    };
    for (const Case& c : table) {
        const ValueRange range = yDomain(panelOf({"v"}, c.scale), {rowOf(c.values)}, std::nullopt);
        // The ends come out of multiplications and divisions, so they are compared with a
        // tolerance of a few rounding steps.
        EXPECT_DOUBLE_EQ(range.lower, c.range.lower) << testing::PrintToString(c.values);
        EXPECT_DOUBLE_EQ(range.upper, c.range.upper) << testing::PrintToString(c.values);
    }

    // The compared run's values widen the range too.
    EXPECT_EQ(yDomain(panelOf({"v"}), {rowOf({0})}, std::vector<PanelRow>{rowOf({10})}),
              (ValueRange{-1, 11}));

    // Fixed ends replace the computed ones; a max below every value leaves a range of one.
    Panel fixed = panelOf({"v"});
    fixed.min = -5;
    // Only the lower end is replaced. The upper one is still 10 plus its margin of 1.
    EXPECT_EQ(yDomain(fixed, {rowOf({0, 10})}, std::nullopt), (ValueRange{-5, 11}));
    // The panel is used again, so the first fixed end has to go before the other is tried.
    fixed.min.reset();
    fixed.max = 1;
    // The values 10 to 20 give a computed lower end of 9. The fixed maximum of 1 lies below that,
    // so the upper end becomes 9 + 1 = 10 and the range is never upside down.
    EXPECT_EQ(yDomain(fixed, {rowOf({10, 20})}, std::nullopt), (ValueRange{9, 10}));
}

TEST(PanelValues, YTickValuesTable)
{
    Panel panel = panelOf({"v"});
    // Fixed ends and no rows give the tick function exactly the wanted range, with no margin
    // added.
    const auto ticksOver = [&](double lower, double upper, bool compact) {
        panel.min = lower;
        panel.max = upper;
        return yTickValues(panel, {}, std::nullopt, compact);
    };
    // Ticks are multiples of a round step within the range, not its ends: a step of 0.5 gives 0,
    // 0.5 and 1. The compact form takes fewer ticks, here with a step of 1. Ends that are
    // themselves multiples, such as 4 and 6, are included.
    EXPECT_THAT(ticksOver(-0.1, 1.1, false), ElementsAre(0, 0.5, 1));
    EXPECT_THAT(ticksOver(-0.1, 1.1, true), ElementsAre(0, 1));
    EXPECT_THAT(ticksOver(4, 6, false), ElementsAre(4, 4.5, 5, 5.5, 6));

    const Panel log = panelOf({"v"}, Scale::log);
    // The range is 0.5 / 1.2 to 240, a factor of 576. Four equal slices of it on the log axis are
    // a factor of about 4.9 each, and the ticks sit in the middle of the slices, rounded to two
    // digits: 0.922 becomes 0.92 and 108.4 becomes 110.
    EXPECT_THAT(yTickValues(log, {rowOf({0.5, 200})}, std::nullopt, false),
                ElementsAre(0.92, 4.5, 22, 110));
    EXPECT_THAT(yTickValues(log, {rowOf({0.5, 200})}, std::nullopt, true).size(), 2u);
}

// Ranges that would hold a tick loop forever if each tick were the last plus a step: a step that
// underflows to zero, a step below one ulp of the ends, ends that are not finite, ends so large
// that their distance overflows.
TEST(PanelValues, TicksOfDegenerateRangesEnd)
{
    const double tiny = std::numeric_limits<double>::denorm_min();
    // From 0 to `tiny` no smaller step exists. At 1e16 neighbouring doubles are 2 apart, so a step
    // of 1 would not move a tick. From `-largest` to `largest` the distance is infinite.
    const std::vector<ValueRange> ranges = {
        {0, tiny},         {1e300, std::nextafter(1e300, infinity)},
        {1e16, 1e16 + 4},  {-infinity, 1},
        {0, infinity},     {std::nan(""), 1},
        {0, std::nan("")}, {-largest, largest},
        {1e308, largest},  {-largest, -1e308},
    };
    for (const ValueRange& range : ranges) {
        // A small and a larger number of ticks, as the step depends on it.
        for (int count : {2, 4}) {
            SCOPED_TRACE(testing::Message()
                         << range.lower << " to " << range.upper << " n " << count);
            const auto ticks = niceTickValues(range, count);
            // The count is a wish and not a limit, but the result has to stay near it: at most 6
            // ticks for 2 and 10 for 4.
            EXPECT_LE(ticks.size(), static_cast<std::size_t>(2 * count + 2));
            for (std::size_t i = 0; i < ticks.size(); ++i) {
                EXPECT_TRUE(std::isfinite(ticks[i]));
                // No number compares as greater or equal to NaN, so a range with a NaN end passes
                // only if it gives no ticks.
                EXPECT_GE(ticks[i], range.lower);
                EXPECT_LE(ticks[i], range.upper);
                if (i > 0) {
                    // Strictly rising, so a step lost to rounding may not produce the same tick
                    // twice.
                    EXPECT_GT(ticks[i], ticks[i - 1]);
                }
            }
        }
    }
    // The same through a panel, whose fixed ends may be anything, on both scales.
    for (Scale scale : {Scale::linear, Scale::log}) {
        for (const ValueRange& range : ranges) {
            Panel panel = panelOf({"v"}, scale);
            panel.min = range.lower;
            panel.max = range.upper;
            EXPECT_LE(yTickValues(panel, {}, std::nullopt, false).size(), 10u);
        }
    }
    // The upper end is worked out by multiplying the value, which overflows to infinity for the
    // largest double.
    EXPECT_LE(
        yTickValues(panelOf({"v"}, Scale::log), {rowOf({largest})}, std::nullopt, false).size(),
        4u);
}

// Nothing a panel writes may take a decimal comma from the locale.
TEST(PanelValues, TextsIgnoreADecimalCommaLocale)
{
    // Everything is built anew at each call, so the second call formats all numbers under the
    // changed locale.
    const auto texts = [] {
        std::vector<std::string> all;
        for (double value : {0.5, 3.14159265, 12345.678, 0.0001234, 12345678.9, 1e15})
            all.push_back(telemetryValueText(value));
        const Panel log = panelOf({"loss"}, Scale::log);
        for (double tick : yTickValues(log, {rowOf({0.5, 200})}, std::nullopt, false))
            all.push_back(telemetryValueText(tick));
        // One key with two points of the own run and a single one of the compared run, enough for
        // both to appear in the summary.
        const PanelValues values = {
            {0.5, 1.5}, {rowOf({0.25, 0.125})}, std::vector<PanelRow>{rowOf({2.5})}};
        all.push_back(axisCaption(log, values.xs, 1));
        all.push_back(accessibilitySummary(log, values, 3));
        return all;
    };
    // Has to be taken before the locale changes, as it is what the German texts are compared with.
    const auto plain = texts();
    // Checked before the C++ locale is touched, so a missing locale ends the test with nothing
    // changed.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale is missing: scripts/bootstrap generates it";
    // The C++ streams follow the global `std::locale` and C functions such as printf follow
    // `setlocale`, so both are switched to cover either way of formatting.
    const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
    const auto german = texts();
    // The locale belongs to the whole process. It is put back before the checks, so that later
    // tests do not run under the German one.
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(german, plain);
    // Equal lists could still be equally wrong, so two texts are checked for their decimal points
    // as well.
    EXPECT_THAT(plain, ::testing::Contains("3.1416"));
    EXPECT_THAT(plain, ::testing::Contains("loss 0.125, run 3 2.5"));
}

TEST(PanelValues, NearestIndex)
{
    const std::vector<double> xs = {0, 10, 20};
    // Without any x there is no index to give.
    EXPECT_EQ(nearestIndex(3, {}), absent);
    EXPECT_EQ(nearestIndex(-50, {7}), 0u);
    // A tie goes to the lower index: 5 lies midway between 0 and 10 and gives 0, while 5.1 gives
    // 1. Positions outside the list give its first or last index.
    const std::vector<std::pair<double, std::size_t>> table = {{5, 0},  {5.1, 1}, {-3, 0}, {15, 1},
                                                               {16, 2}, {99, 2},  {20, 2}, {10, 1}};
    for (const auto& [x, index] : table)
        EXPECT_EQ(nearestIndex(x, xs), index) << x;
}

TEST(PanelValues, HoverIndexOnlyOnTheHoveredAxisAndWithinReach)
{
    // Position 480 is nearest to 500, hence index 1 wherever the hover applies.
    const std::vector<double> xs = {100, 500, 900};
    const Panel step = panelOf({"loss"});
    const Panel order = panelOf({"loss"}, Scale::linear, std::nullopt);
    const TelemetryHover atStep{"step", 480};

    EXPECT_EQ(hoverIndex(atStep, step, false, xs), 1u);
    // The same position with the flag set gives no index.
    EXPECT_EQ(hoverIndex(atStep, step, true, xs), absent);
    EXPECT_EQ(hoverIndex(std::nullopt, step, false, xs), absent);
    EXPECT_EQ(hoverIndex(atStep, order, false, xs), absent);
    // A hover without an x key belongs to panels without one: it does not reach a panel over
    // "step", but does reach the one in order written.
    EXPECT_EQ(hoverIndex(TelemetryHover{std::nullopt, 480}, step, false, xs), absent);
    EXPECT_EQ(hoverIndex(TelemetryHover{std::nullopt, 480}, order, false, xs), 1u);
    EXPECT_EQ(hoverIndex(TelemetryHover{"epoch", 480}, step, false, xs), absent);
    // Unlike `nearestIndex`, a position beyond the panel's own x values gives nothing: 1000 is
    // past the last x, 900, and 99 is before the first, 100. The ends themselves still count.
    EXPECT_EQ(hoverIndex(TelemetryHover{"step", 1000}, step, false, xs), absent);
    EXPECT_EQ(hoverIndex(TelemetryHover{"step", 99}, step, false, xs), absent);
    EXPECT_EQ(hoverIndex(TelemetryHover{"step", 900}, step, false, xs), 2u);
    EXPECT_EQ(hoverIndex(atStep, step, false, {}), absent);
}

TEST(PanelValues, NearestPresentIndex)
{
    const std::vector<double> xs = {0, 10, 20, 30, 40};
    // Present at x = 0 and x = 30 only. From index 1 the distances are 10 and 20, which gives
    // index 0; from index 2 they are 20 and 10, which gives index 3.
    const PanelRow row = {1, absent, absent, 4, absent};
    EXPECT_EQ(nearestPresentIndex(row, 1, xs), 0u);
    EXPECT_EQ(nearestPresentIndex(row, 2, xs), 3u);
    EXPECT_EQ(nearestPresentIndex(row, 4, xs), 3u);
    EXPECT_EQ(nearestPresentIndex(row, 0, xs), 3u); // the index itself is never an answer
    // A row of gaps has nothing to find.
    EXPECT_EQ(nearestPresentIndex(PanelRow(5), 2, xs), absent);
    // A tie goes left.
    EXPECT_EQ(nearestPresentIndex({1, absent, 3}, 1, {0, 5, 10}), 0u);
}

// Two runs that write at different x values pair up point by point, and only then.
TEST(PanelValues, MarkersPairTwoRunsPointByPoint)
{
    const Panel panel = panelOf({"loss"});
    const Series a = seriesOf("loss", {0, 10, 20}, {1, 2, 3});
    const Series shifted = seriesOf("loss", {4, 14, 24}, {5, 6, 7});
    const PanelValues paired = alignedValues(panel, {&a}, SeriesList{&shifted});
    // The joined axis is 0, 4, 10, 14, 20, 24, so 14 has index 3. The own point at 10 is 4 away
    // and the one at 20 is 6 away, so 10 is its partner. From 10, too, 14 is nearer than 4.
    const std::size_t at14 = *nearestIndex(14, paired.xs);
    EXPECT_EQ(markerIndices(0, at14, paired), (MarkerIndices{*nearestIndex(10, paired.xs), at14}));

    const Series tied = seriesOf("loss", {5, 15, 25}, {5, 6, 7});
    const PanelValues unpaired = alignedValues(panel, {&a}, SeriesList{&tied});
    const std::size_t at15 = *nearestIndex(15, unpaired.xs);
    // Here 15 is equally far from the own points at 10 and 20. No own marker is shown, and the
    // hovered point of the other run stands alone.
    EXPECT_EQ(markerIndices(0, at15, unpaired), (MarkerIndices{absent, at15}));

    // Alone, a run is marked only where it has a value.
    const PanelValues alone = alignedValues(panel, {&a}, std::nullopt);
    EXPECT_EQ(markerIndices(0, 1, alone), (MarkerIndices{1u, absent}));
    const PanelValues gap = {{0, 1}, {{absent, 2}}, std::nullopt};
    // The neighbour at index 1 has a value, but the marker does not move there.
    EXPECT_EQ(markerIndices(0, 0, gap), (MarkerIndices{}));
}

TEST(PanelValues, LegendValue)
{
    // Ends in a gap, so the latest value is not the last entry.
    const PanelRow row = {1, absent, 3, absent};
    EXPECT_EQ(legendValue(PanelRow(4), false, std::nullopt), LegendValue{});
    EXPECT_EQ(legendValue(PanelRow(4), true, 1), LegendValue{});
    // Without a hover the latest present value is shown, here the 3 at index 2.
    EXPECT_EQ(legendValue(row, false, std::nullopt), (LegendValue{true, 3}));
    EXPECT_EQ(legendValue(row, true, 0), (LegendValue{true, 1}));
    // While hovering, a gap shows no value but still reports that the row has points. The same
    // goes for a hover that has no index in this panel, so the legend does not fall back to the
    // latest value.
    EXPECT_EQ(legendValue(row, true, 1), (LegendValue{true, absent}));
    EXPECT_EQ(legendValue(row, true, std::nullopt), (LegendValue{true, absent}));
}

TEST(PanelValues, AxisCaption)
{
    const Panel step = panelOf({"loss"});
    const Panel order = panelOf({"loss"}, Scale::log, std::nullopt);
    // The index selects the x to show. Without one the caption names the axis instead.
    EXPECT_EQ(axisCaption(step, {0, 1200}, 1), "step 1200");
    EXPECT_EQ(axisCaption(step, {0, 1200}, std::nullopt), "against step");
    // A panel without an x key speaks of points and of the order written, and a log scale is named
    // at the end in both forms.
    EXPECT_EQ(axisCaption(order, {37}, 0), "point 37 \u00b7 log");
    EXPECT_EQ(axisCaption(order, {37}, std::nullopt), "against order written \u00b7 log");
}

TEST(PanelValues, AccessibilitySummary)
{
    const Panel panel = panelOf({"loss", "accuracy"});
    // The compared run has no loss points, so the summary leaves the run out for that key. Each
    // figure is the latest present one of its row: 0.31, 0.88 and 0.85.
    const PanelValues values = {
        {1, 2}, {rowOf({0.4, 0.31}), rowOf({0.88})}, std::vector{PanelRow(2), rowOf({0.8, 0.85})}};
    EXPECT_EQ(accessibilitySummary(panel, values, 3), "loss 0.31; accuracy 0.88, run 3 0.85");
    const PanelValues nothing = {{}, {PanelRow{}, PanelRow{}}, std::nullopt};
    EXPECT_EQ(accessibilitySummary(panel, nothing, std::nullopt),
              "loss no points; accuracy no points");
}

TEST(PanelValues, ColumnThinnedSmallCases)
{
    // One point to each column of width 1, so there is nothing to thin out. In the cases below, a
    // column that rises from its first to its last point keeps just those two, and halving the
    // column width splits four points into two columns of two, which are all kept.
    const std::vector<PlotPoint> sparse = {{0.2, 5}, {1.4, 1}, {2.9, 7}};
    EXPECT_EQ(columnThinned(sparse, 1), sparse);
    EXPECT_THAT(columnThinned({}, 1), IsEmpty());
    // In one column: first, the highest (before the lowest here), the lowest, last.
    EXPECT_THAT(columnThinned({{0, 3}, {0.1, 2}, {0.2, 9}, {0.3, 4}, {0.4, -1}, {0.5, 5},
                               {0.6, 4}, {1.2, 0}},
                              1),
                ElementsAre(PlotPoint{0, 3}, PlotPoint{0.2, 9}, PlotPoint{0.4, -1},
                            PlotPoint{0.6, 4}, PlotPoint{1.2, 0}));
    // A column's extremes that are also its ends are kept once.
    EXPECT_THAT(columnThinned({{0, 1}, {0.3, 2}, {0.6, 3}}, 1),
                ElementsAre(PlotPoint{0, 1}, PlotPoint{0.6, 3}));
    // Half-pixel columns at pixel ratio 2.
    EXPECT_EQ(columnThinned({{0, 0}, {0.25, 1}, {0.5, 2}, {0.75, 3}}, 0.5).size(), 4u);
}

// A noisy line with several points to each column and the odd spike: every column keeps its
// first, lowest, highest and last point, at most four, and the order of drawing.
TEST(PanelValues, ColumnThinnedKeepsEveryColumnsEndsAndExtremes)
{
    // Whole and half pixels, the latter as on a screen with two device pixels to each.
    for (const double columnWidth : {1.0, 0.5}) {
        std::vector<PlotPoint> line;
        // The x values run from 0 to 36.963, which makes 37 columns of about 27 points at width 1
        // and 74 columns at half that width. The spikes go down, by 60 every 37 points, so losing
        // a column's lowest point would be plain to see.
        for (int i = 0; i < 1000; ++i) {
            const double spike = i % 37 == 0 ? 60 : 0;
            line.push_back({i * 0.037, 100 + 10 * std::sin(i * 1.3) - spike});
        }
        const std::vector<PlotPoint> kept = columnThinned(line, columnWidth);
        EXPECT_LT(kept.size(), line.size());
        // Kept points appear in the line's order.
        std::size_t at = 0;
        for (const PlotPoint& point : kept) {
            while (at < line.size() && !(line[at] == point))
                ++at;
            ASSERT_LT(at, line.size());
            // Moves past the match, so a point kept twice, or kept out of order, runs off the end
            // of the line and fails.
            ++at;
        }
        std::map<long, std::vector<PlotPoint>> before, after;
        for (const PlotPoint& point : line)
            before[long(std::floor(point.x / columnWidth))].push_back(point);
        for (const PlotPoint& point : kept)
            after[long(std::floor(point.x / columnWidth))].push_back(point);
        // Every kept point was found in the line above, so equal numbers mean that each column
        // still has points. The loop needs this, as it reads the first and last of them.
        ASSERT_EQ(before.size(), after.size());
        const auto byY = [](const PlotPoint& a, const PlotPoint& b) { return a.y < b.y; };
        for (const auto& [column, points] : before) {
            const std::vector<PlotPoint>& left = after[column];
            EXPECT_LE(left.size(), 4u);
            EXPECT_EQ(left.front(), points.front());
            EXPECT_EQ(left.back(), points.back());
            // Only the heights are compared, since any point at the lowest or highest y of the
            // column serves the drawing equally well.
            EXPECT_EQ(std::min_element(left.begin(), left.end(), byY)->y,
                      std::min_element(points.begin(), points.end(), byY)->y);
            EXPECT_EQ(std::max_element(left.begin(), left.end(), byY)->y,
                      std::max_element(points.begin(), points.end(), byY)->y);
        }
    }
}

} // namespace
} // namespace tollin
