#pragma once

#include "ExperimentTree.h"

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
    // The measures of a run's usage, in the order every view shows them.
    enum class Measure { cpu, memory, gpu };
    static constexpr Measure measures[] = {Measure::cpu, Measure::memory, Measure::gpu};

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

    static QString label(Measure measure);
    static std::optional<double> value(Measure measure, const ExperimentTree::Usage& sample);
    static QString text(Measure measure, const ExperimentTree::Usage& sample);
    // The value drawn at the top of the scale, before the headroom: at least 1.
    static double ceiling(Measure measure, const std::vector<ExperimentTree::Usage>& usage);
    static QString help(Measure measure);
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
