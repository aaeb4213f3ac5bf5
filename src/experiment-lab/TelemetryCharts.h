#pragma once

#include "Telemetry.h"
#include "TelemetryLayout.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tollin {

// What the run views draw of a run's telemetry: the layout's panels with their horizontal key
// settled, one series per distinct (x, y) pair, thinned so that drawing costs the same however
// long the run, the values of the stats, and the refusal counts to report.
struct TelemetryCharts {
    struct Series {
        std::optional<std::string> x; // none: the points' sequence numbers
        std::string y;
        std::int64_t total = 0; // points before thinning
        std::vector<double> xs;
        std::vector<double> ys;
        bool operator==(const Series&) const = default;
    };

    struct Stat {
        std::string title;
        std::string y;
        TelemetryLayout::Reduce reduce = TelemetryLayout::Reduce::last;
        std::optional<double> value; // none when the key has no values
        bool operator==(const Stat&) const = default;
    };

    // The number of buckets the application thins every series to.
    static constexpr int defaultPoints = 500;

    // Without a layout the default one made from the telemetry's keys is used. A series of more
    // than twice `points` keeps the lowest and highest point of each of `points` stretches.
    TelemetryCharts(const Telemetry& telemetry, const std::optional<TelemetryLayout>& layout,
                    int points = defaultPoints);

    // Nothing to draw: no telemetry.toml laid the charts out and no series holds a point.
    bool isEmpty() const;

    // The series of the panel's lines, in the order of its keys; a key without a series whose x
    // is the panel's adds nothing.
    std::vector<const Series*> seriesFor(const TelemetryLayout::Panel& panel) const;

    bool configured = false; // a telemetry.toml gave the layout
    // Keys the default layout had no room for (past its maximumPanels panels): read and kept,
    // but drawn in no panel. Zero with a telemetry.toml.
    std::size_t keysWithoutPanel = 0;
    std::vector<TelemetryLayout::Panel> panels;
    std::vector<Stat> stats;
    std::vector<Series> series;
    std::map<Telemetry::Drop, std::int64_t> dropped;

    bool operator==(const TelemetryCharts&) const = default;
};

} // namespace tollin
