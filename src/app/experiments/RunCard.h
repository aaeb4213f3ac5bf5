#pragma once

#include "ExperimentTree.h"
#include "Meters.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

class QPainter;

namespace tollin {

class PressScale;

// The heading line of a run: its dot, number, status words and elapsed time, and, when the
// heading opens something, the expand glyph at the end.
struct RunHeading {
    // The elapsed-time text at `now` (seconds since 2001): a live clock until the run ends.
    static QString elapsedText(const Run& run, double now);
    // What a heading of `room` points after the run's number shows of its status words and
    // clock: both whole when they fit; else the status elided first, then the clock.
    static std::pair<QString, QString> fittedHeading(const QString& status, const QString& elapsed,
                                                     const QFontMetricsF& metrics, double room);
    static double headingRoom(const QRectF& rect, double x, bool expandable);
    static void paint(QPainter& painter, const QRectF& rect, const Run& run, bool expandable,
                      double now, double pulse = 1.0);
};

// The CPU, memory and GPU meters of a running run side by side, each with its sparkline.
struct UsageStrip {
    static constexpr double height = 7 + 14 + 4 + 18 + 7;
    // The meters' columns within a strip `width` wide, in Meters::allCases order.
    static std::vector<QRectF> columns(const QRectF& strip);
    // The meter's caption as a column `width` wide draws it beside `value`: elided where the
    // two would otherwise overlap, so the value always reads whole.
    static QString shownCaption(Meter meter, const QString& value, double width);
    static void paint(QPainter& painter, const QRectF& rect,
                      const std::vector<ExperimentTree::Usage>& usage);
};

// The rounded surface with its 1-point border that the node detail's cards are drawn on.
void paintCardShape(QPainter& painter, const QRectF& rect);

// "HH:mm:ss" of a log line's time (seconds since 2001) in the current time zone.
QString logClockText(double at);

// The card of a node's latest run: heading, the last eight log lines and, while the run is
// running, the usage strip. The whole card is one button.
class RunTail : public QAbstractButton {
    Q_OBJECT

public:
    RunTail(Run run, std::vector<RunLog::Line> log, std::vector<ExperimentTree::Usage> usage,
            std::function<void()> action, QWidget* parent = nullptr);

    // The tree re-read: the same card shows the new values.
    void setValues(Run run, std::vector<RunLog::Line> log,
                   std::vector<ExperimentTree::Usage> usage);

    const Run& run() const { return m_run; }
    // The log lines the card shows, oldest first: at most eight.
    std::vector<RunLog::Line> shownLines() const;
    bool showsUsage() const { return m_run.status == Run::Status::running; }
    // Whether the elapsed time is ticking.
    bool ticking() const { return m_tick.isActive(); }
    // The clock the elapsed time is read from; tests fix it.
    void setClock(std::function<double()> now) { m_now = std::move(now); }

    QSize sizeHint() const override;
    // As high as it wants, as narrow as the narrowest side panel makes it: its texts elide.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

    static constexpr std::size_t shownLogLines = 8;
    static constexpr double headingHeight = 30;
    static constexpr double logHeight = 120;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void followClock();
    double logSectionHeight() const;

    Run m_run;
    std::vector<RunLog::Line> m_log;
    std::vector<ExperimentTree::Usage> m_usage;
    std::function<void()> m_action;
    std::function<double()> m_now;
    QTimer m_tick;
    PressScale* m_press = nullptr;
};

} // namespace tollin
