#pragma once

#include "ExperimentTree.h"
#include "Meters.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tollin {

// One measure of a running run over the last two minutes: its caption and newest value above a
// filled line with the window's peak marked. The run pane's usage row holds one per measure.
class UsageChart : public QWidget {
    Q_OBJECT

public:
    // The measures are the meters': caption, value, scale and help read the same in both.
    using Measure = Meter;
    static constexpr auto measures = Meters::allCases;

    explicit UsageChart(Measure measure, QWidget* parent = nullptr);

    // The samples, oldest first; the chart ends at the time it is drawn.
    void setUsage(std::vector<ExperimentTree::Usage> usage);
    // The time the chart ends at, for a picture that must not move; none: now.
    void setNow(std::optional<double> now);

    Measure measure() const { return m_measure; }
    // What the caption's value reads: the newest sample's text, or an em dash.
    QString valueText() const;
    // The sample marked as the peak, none when there is no mark.
    std::optional<std::size_t> peakMark() const { return peak(m_measure, m_usage); }

    // The chart's value text; memory keeps its own one-decimal form here.
    static QString text(Measure measure, const ExperimentTree::Usage& sample);
    // The first sample with the largest value (a GPU sample without a reading counts 0), when
    // there are two samples or more and that sample has a value.
    static std::optional<std::size_t> peak(Measure measure,
                                           const std::vector<ExperimentTree::Usage>& usage);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {80, 80}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Measure m_measure;
    std::vector<ExperimentTree::Usage> m_usage;
    std::optional<double> m_now;
};

} // namespace tollin
