#pragma once

#include "AssetCatalogue.h"
#include "TranscriptRow.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tollin {

// The last row while the agent is busy: three dots that ripple on the shared pulse clock, the
// phase in words and a clock counting whole seconds from the activity's start.
class WorkingRowView : public QWidget {
    Q_OBJECT

public:
    // The appearance picks the dots' colours; it must be the one the text colour was resolved
    // in, which need not be the process's.
    explicit WorkingRowView(const QColor& textColor, Appearance appearance = currentAppearance(),
                            QWidget* parent = nullptr);
    ~WorkingRowView() override;

    // Seconds since 2001 now; replaced by tests.
    std::function<double()> now;

    // Draws in the colours of another appearance; the clock and pulse carry on.
    void setColors(const QColor& textColor, Appearance appearance);

    // Does nothing for the activity already shown, so the clock and pulse carry on.
    void configure(const TranscriptActivity& activity);

    // "Starting", "Working" or "Waiting for you", " · " and the elapsed time.
    QString labelText() const { return m_label; }
    const QTimer& ticker() const { return m_ticker; }
    QColor dotColor() const;
    double dotOpacity(int dot) const;
    bool pulses() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateLabel();
    void updateTicker();
    void updatePulse();
    double elapsed() const;

    QColor m_textColor;
    Appearance m_appearance;
    std::optional<TranscriptActivity> m_activity;
    QString m_label;
    QTimer m_ticker;
};

} // namespace tollin
