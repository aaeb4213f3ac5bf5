/*
 * Turns the columns read from a run into what its charts draw. The constructor settles the
 * horizontal key of each panel, joins and thins one series per (x, y) pair, reduces each stat to a
 * single number and, for the default layout, counts the keys left undrawn. This happens once, from
 * the telemetry as it stands at that moment; the other methods only look at the result. Panels and
 * series are linked by equal keys, not by index, so a panel's lines are found by comparing both x
 * and y.
 */
#include "TelemetryCharts.h"

#include <algorithm>

namespace tollin {

namespace {

using Column = Telemetry::Column;
using Series = TelemetryCharts::Series;

// The pointer leads into the telemetry's own columns, so it must not be kept across a later read
// of that object. Null means the key is not among the known ones.
const Column* columnOf(const Telemetry& telemetry, const std::string& key)
{
    const auto found = telemetry.known().find(key);
    return found == telemetry.known().end() ? nullptr : &telemetry.columns()[found->second];
}

// Keeps at most two points of each of `buckets` equal stretches, the lowest and the highest in
// their order, so that spikes survive however long the series.
void thin(std::vector<double> xs, std::vector<double> ys, int buckets, Series& series)
{
    const std::size_t count = ys.size();
    const auto stretches = static_cast<std::size_t>(std::max(buckets, 1));
    // A stretch can yield two points, so thinning a series this short would gain nothing.
    if (count <= 2 * stretches) {
        series.xs = std::move(xs);
        series.ys = std::move(ys);
        return;
    }
    // Rounded up so that there are never more stretches than asked for: 1001 points in 500 buckets
    // give a size of 3, hence 334 stretches and at most 668 points.
    const std::size_t size = (count + stretches - 1) / stretches;
    series.xs.reserve(2 * stretches);
    series.ys.reserve(2 * stretches);
    auto keep = [&](std::size_t index) {
        series.xs.push_back(xs[index]);
        series.ys.push_back(ys[index]);
    };
    for (std::size_t start = 0; start < count; start += size) {
        const std::size_t end = std::min(start + size, count);
        std::size_t lowest = start;
        std::size_t highest = start;
        for (std::size_t index = start + 1; index < end; ++index) {
            // Strict comparisons keep the earliest of equal values. In a flat stretch both indexes
            // stay at its start, and a single point is kept.
            if (ys[index] < ys[lowest])
                lowest = index;
            if (ys[index] > ys[highest])
                highest = index;
        }
        keep(std::min(lowest, highest));
        if (lowest != highest)
            keep(std::max(lowest, highest));
    }
}

Series makeSeries(const Telemetry& telemetry, const std::optional<std::string>& x,
                  const std::string& y, int points)
{
    // An unknown key still gives a series, with no points and a total of 0.
    Series series{x, y, 0, {}, {}};
    const Column* yColumn = columnOf(telemetry, y);
    if (!yColumn)
        return series;
    std::vector<double> xs;
    std::vector<double> ys;
    if (!x) {
        xs.assign(yColumn->seqs.begin(), yColumn->seqs.end());
        ys = yColumn->values;
    } else {
        const Column* xColumn = columnOf(telemetry, *x);
        if (!xColumn)
            return series;
        // Both columns ascend by sequence number: one pass over each joins them.
        std::size_t xIndex = 0;
        const std::size_t xCount = xColumn->seqs.size();
        for (std::size_t yIndex = 0; yIndex < yColumn->seqs.size(); ++yIndex) {
            const std::int32_t sequence = yColumn->seqs[yIndex];
            // With y at points 1, 2 and 4 and x at 2, 3 and 4, the pairs are those of points 2 and
            // 4: a point that carries only one of the keys is left out.
            while (xIndex < xCount && xColumn->seqs[xIndex] < sequence)
                ++xIndex;
            if (xIndex == xCount)
                break;
            if (xColumn->seqs[xIndex] == sequence) {
                xs.push_back(xColumn->values[xIndex]);
                ys.push_back(yColumn->values[yIndex]);
            }
        }
    }
    // Taken before ys is moved away. With an x key it counts the joined pairs, not the whole y
    // column.
    series.total = static_cast<std::int64_t>(ys.size());
    thin(std::move(xs), std::move(ys), points, series);
    return series;
}

// Works on the full column rather than on a thinned series, so the result does not depend on the
// panels or the bucket count.
std::optional<double> reduced(const Telemetry& telemetry, const TelemetryLayout::Stat& stat)
{
    const Column* column = columnOf(telemetry, stat.y);
    if (!column || column->values.empty())
        return std::nullopt;
    const std::vector<double>& values = column->values;
    switch (stat.reduce) {
    case TelemetryLayout::Reduce::last:
        return values.back();
    case TelemetryLayout::Reduce::min:
        return *std::min_element(values.begin(), values.end());
    case TelemetryLayout::Reduce::max:
        return *std::max_element(values.begin(), values.end());
    }
    return std::nullopt;
}

} // namespace

TelemetryCharts::TelemetryCharts(const Telemetry& telemetry,
                                 const std::optional<TelemetryLayout>& layout, int points)
    : configured(layout.has_value()), dropped(telemetry.dropped())
{
    const TelemetryLayout used =
        layout ? *layout : TelemetryLayout::defaultLayout(telemetry.keys());
    for (TelemetryLayout::Panel panel : used.panels) {
        // The loop variable is a copy, so x can be filled in here. It must be settled before the
        // lookup below, which compares it; if the layout has none either, the series runs over
        // sequence numbers.
        if (!panel.x)
            panel.x = used.x;
        for (const std::string& y : panel.y) {
            const bool known = std::any_of(series.begin(), series.end(), [&](const Series& each) {
                return each.y == y && each.x == panel.x;
            });
            if (!known)
                series.push_back(makeSeries(telemetry, panel.x, y, points));
        }
        panels.push_back(std::move(panel));
    }
    for (const TelemetryLayout::Stat& stat : used.stats)
        stats.push_back({stat.title, stat.y, stat.reduce, reduced(telemetry, stat)});
    if (!layout) {
        // The default layout gives every panel exactly one key, which is why front() is enough.
        // The key used as x is left out of the count because it serves as the axis.
        keysWithoutPanel = static_cast<std::size_t>(std::count_if(
            telemetry.keys().begin(), telemetry.keys().end(), [&](const std::string& key) {
                return key != used.x && std::none_of(panels.begin(), panels.end(),
                                                     [&](const TelemetryLayout::Panel& panel) {
                                                         return panel.y.front() == key;
                                                     });
            }));
    }
}

bool TelemetryCharts::isEmpty() const
{
    return !configured && std::all_of(series.begin(), series.end(),
                                      [](const Series& each) { return each.xs.empty(); });
}

std::vector<const TelemetryCharts::Series*>
TelemetryCharts::seriesFor(const TelemetryLayout::Panel& panel) const
{
    // The pointers lead into the series member and hold only while it is unchanged. The panel
    // should come from the panels member, where x is already settled.
    std::vector<const Series*> found;
    for (const std::string& y : panel.y) {
        const auto each = std::find_if(series.begin(), series.end(), [&](const Series& one) {
            return one.y == y && one.x == panel.x;
        });
        if (each != series.end())
            found.push_back(&*each);
    }
    return found;
}

} // namespace tollin
