#pragma once

#include "TelemetryCharts.h"
#include "TelemetryLayout.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tollin {

// The position under the pointer, shared by every chart panel of one telemetry grid.
struct TelemetryHover {
    std::optional<std::string> axis; // the hovered panel's x key; none: the order written
    double x = 0;                    // an x value of the hovered panel
    bool operator==(const TelemetryHover&) const = default;
};

// One key's values of one run along a panel's x values: an entry per x, absent where the run
// wrote nothing for the key there.
using PanelRow = std::vector<std::optional<double>>;

// A key's points keyed by x: ascending, each x once.
using KeyValueMap = std::vector<std::pair<double, double>>;

// Both runs' values of one panel on the x values either of them has, so that a hover, a legend
// and a marker look everything up by one index.
struct PanelValues {
    std::vector<double> xs;                       // ascending, each once
    std::vector<PanelRow> own;                    // one row per key of the panel
    std::optional<std::vector<PanelRow>> against; // present when a run is compared
    bool operator==(const PanelValues&) const = default;
};

struct ValueRange {
    double lower = 0;
    double upper = 0;
    bool operator==(const ValueRange&) const = default;
};

// What a legend shows of one row: nothing when the row has no point at all, else the value at
// the hover's marker or the last one, which may be absent while hovering.
struct LegendValue {
    bool hasPoints = false;
    std::optional<double> value;
    bool operator==(const LegendValue&) const = default;
};

using SeriesList = std::vector<const TelemetryCharts::Series*>;

// The one text of a telemetry value in every telemetry view. It never depends on the locale.
std::string telemetryValueText(double value);

// One map per key of the panel, from the first series of that key; on a log scale the points
// that cannot be drawn (not above zero) are left out.
std::vector<KeyValueMap> keyValueMaps(const SeriesList& series,
                                      const TelemetryLayout::Panel& panel);

PanelValues alignedValues(const TelemetryLayout::Panel& panel, const SeriesList& own,
                          const std::optional<SeriesList>& against);

ValueRange xDomain(const std::vector<double>& xs);
ValueRange yDomain(const TelemetryLayout::Panel& panel, const std::vector<PanelRow>& own,
                   const std::optional<std::vector<PanelRow>>& against);

// Round values from lower to upper, about `count` of them, at most 2 × count + 2; none when the
// ends are not finite or the range is too narrow for a step.
std::vector<double> niceTickValues(ValueRange range, int count);

std::vector<double> yTickValues(const TelemetryLayout::Panel& panel,
                                const std::vector<PanelRow>& own,
                                const std::optional<std::vector<PanelRow>>& against, bool compact);

// The index of the element nearest to x; of two equally near, the smaller.
std::optional<std::size_t> nearestIndex(double x, const std::vector<double>& xs);

// Where the grid's hover lands in one panel: none for another axis or beyond the panel's xs.
std::optional<std::size_t> hoverIndex(const std::optional<TelemetryHover>& hover,
                                      const TelemetryLayout::Panel& panel, bool compact,
                                      const std::vector<double>& xs);

std::optional<std::size_t> nearestPresentIndex(const PanelRow& row, std::size_t index,
                                               const std::vector<double>& xs);

// Where one run's marker goes for the hovered index: on its own point there, else on its nearest
// point when that point pairs back with the other run's point at the hovered index.
std::optional<std::size_t> markerIndex(std::size_t hovered, const PanelRow& mine,
                                       const PanelRow& other, const std::vector<double>& xs);

struct MarkerIndices {
    std::optional<std::size_t> own;
    std::optional<std::size_t> against;
    bool operator==(const MarkerIndices&) const = default;
};

MarkerIndices markerIndices(std::size_t key, std::size_t hovered, const PanelValues& values);

LegendValue legendValue(const PanelRow& row, bool hoverShown, std::optional<std::size_t> marker);

std::string axisCaption(const TelemetryLayout::Panel& panel, const std::vector<double>& xs,
                        std::optional<std::size_t> hovered);

std::string accessibilitySummary(const TelemetryLayout::Panel& panel, const PanelValues& values,
                                 std::optional<int> comparedNumber);

// A point of a line as drawn, in pixels.
struct PlotPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PlotPoint&) const = default;
};

// A line whose x never falls, thinned to at most four points per column of columnWidth pixels:
// each column's first, lowest, highest and last point, in drawing order. Of many points in one
// column the eye sees only the span they cover and where the line enters and leaves it, and
// those are all kept, so no spike is lost.
std::vector<PlotPoint> columnThinned(const std::vector<PlotPoint>& points, double columnWidth);

} // namespace tollin
