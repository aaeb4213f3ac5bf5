/*
 * Builds the panels, series and charts that the telemetry tests feed to the widgets, with no
 * telemetry read. panelOf and seriesOf make single parts, chartsOf assembles them, and
 * trainingSeries computes repeatable curves from formulas, so two calls with the same arguments
 * give equal data. Panels and series meet by key and by x, which is why both default to "step".
 */
#pragma once

#include "TelemetryCharts.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tollin::test {

using Panel = TelemetryLayout::Panel;
using Series = TelemetryCharts::Series;
using Stat = TelemetryCharts::Stat;

// Passing std::nullopt for x gives a panel against the order written.
inline Panel panelOf(std::string title, std::vector<std::string> keys,
                     std::optional<std::string> x = "step", bool wide = false)
{
    Panel panel;
    panel.title = std::move(title);
    panel.x = std::move(x);
    panel.y = std::move(keys);
    panel.wide = wide;
    return panel;
}

inline Series seriesOf(std::string key, std::vector<double> xs, std::vector<double> ys,
                       std::optional<std::string> x = "step")
{
    Series series;
    series.x = std::move(x);
    series.y = std::move(key);
    // Counted before xs is moved from on the next line.
    series.total = std::int64_t(xs.size());
    series.xs = std::move(xs);
    series.ys = std::move(ys);
    return series;
}

// Charts with the given parts and nothing read.
inline TelemetryCharts chartsOf(std::vector<Panel> panels, std::vector<Series> series,
                                std::vector<Stat> stats = {}, bool configured = true)
{
    TelemetryCharts charts(Telemetry{}, TelemetryLayout{});
    charts.configured = configured;
    charts.panels = std::move(panels);
    charts.series = std::move(series);
    charts.stats = std::move(stats);
    return charts;
}

// A training run as the lab thins it: `points` points of a falling loss with noise and spikes,
// a rising accuracy, and a learning rate that warms up and decays, against step.
inline std::vector<Series> trainingSeries(int points, double seed, double stepScale = 10)
{
    Series loss = seriesOf("train.loss", {}, {});
    Series validation = seriesOf("val.loss", {}, {});
    Series accuracy = seriesOf("val.accuracy", {}, {});
    Series rate = seriesOf("lr", {}, {});
    // t runs from 0 to just under 1. The seed shifts the wobble's phase and moves each loss up,
    // and the accuracy down, by 0.01 per unit, so compared runs stay apart.
    for (int i = 0; i < points; ++i) {
        const double step = i * stepScale;
        const double t = double(i) / points;
        const double wobble = 0.08 * std::sin(i * 0.37 + seed) * std::cos(i * 0.051 + seed);
        loss.xs.push_back(step);
        loss.ys.push_back(2.4 * std::exp(-3.2 * t) + 0.3 + wobble * (1 - 0.6 * t) + 0.01 * seed);
        // Validation is sparser: 1000 points give 100 here.
        if (i % 10 == 0) {
            validation.xs.push_back(step);
            validation.ys.push_back(2.3 * std::exp(-2.8 * t) + 0.38 + 0.01 * seed);
            accuracy.xs.push_back(step);
            accuracy.ys.push_back(0.92 - 0.8 * std::exp(-4 * t) - 0.01 * seed);
        }
        rate.xs.push_back(step);
        // Rises linearly to 3e-4 at t = 0.1 (1.5e-4 at 0.05), then follows a quarter cosine down,
        // staying just above zero.
        rate.ys.push_back(t < 0.1 ? 3e-4 * t / 0.1 : 3e-4 * std::cos((t - 0.1) / 0.9 * 1.5707));
    }
    // Callers pick series by position, so this order must hold.
    return {loss, validation, accuracy, rate};
}

} // namespace tollin::test
