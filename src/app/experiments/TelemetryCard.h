#pragma once

#include "TelemetryCharts.h"

#include <QAbstractButton>

#include <functional>
#include <vector>

namespace tollin {

class PaletteText;
class PressScale;
class StatStrip;
class TelemetryPanelView;

// The run's telemetry in a node's detail: the stats in a compact strip and the first three
// panels small. The whole card is one button that opens the telemetry tab.
class TelemetryCard : public QAbstractButton {
    Q_OBJECT

public:
    TelemetryCard(TelemetryCharts charts, std::function<void()> action, QWidget* parent = nullptr);
    ~TelemetryCard() override;

    static constexpr std::size_t shownPanels = 3;

    const std::vector<TelemetryPanelView*>& panels() const { return m_panels; }
    StatStrip* statStrip() const { return m_strip; }
    PaletteText* more() const { return m_more; }
    PressScale* press() const { return m_press; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TelemetryCharts m_charts;
    std::function<void()> m_action;
    std::vector<TelemetryPanelView*> m_panels;
    StatStrip* m_strip = nullptr;
    PaletteText* m_more = nullptr;
    PressScale* m_press = nullptr;
};

} // namespace tollin
