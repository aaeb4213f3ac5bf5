/*
 * Paints the busy row and keeps its clock and pulse going only while they can be seen. configure
 * stores the activity, then brings the pulse, the label and the ticker into step with it; showing
 * the row does the same, and hiding it stops both. The ticker is a one-shot timer: each firing
 * rewrites the label and sets the wait for the next whole second. The dots repaint on the ticks of
 * the shared pulse clock instead.
 */
#include "WorkingRowView.h"

#include "AccessibleFactory.h"
#include "AssetCatalogue.h"
#include "DurationText.h"
#include "PulseClock.h"
#include "Time.h"
#include "TranscriptColumn.h"
#include "Typography.h"

#include <QAccessibleWidget>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tollin {

namespace {

QString phaseWord(TranscriptActivity::Phase phase)
{
    // The working phase leaves the switch for the last return, which gives every path a value
    // without a default case.
    switch (phase) {
    case TranscriptActivity::Phase::starting:
        return QStringLiteral("Starting");
    case TranscriptActivity::Phase::working:
        break;
    case TranscriptActivity::Phase::waiting:
        return QStringLiteral("Waiting for you");
    }
    return QStringLiteral("Working");
}

// Digits in cells of one width, so that a counting clock does not shift the text after it:
// Qt 6.4 cannot ask the font for tabular figures.
double drawWithFixedDigits(QPainter* painter, const QFont& font, const QString& text, QPointF at)
{
    // Returns the width taken up; with a null painter it only measures.
    const QFontMetricsF metrics(font);
    double cell = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        cell = std::max(cell, metrics.horizontalAdvance(QLatin1Char(digit)));
    double x = at.x();
    int start = 0;
    // Draws the text between the last digit and this position as one run and moves x past it.
    auto flush = [&](int end) {
        if (end <= start)
            return;
        const QString run = text.mid(start, end - start);
        if (painter)
            painter->drawText(QPointF(x, at.y()), run);
        x += metrics.horizontalAdvance(run);
    };
    for (int i = 0; i < text.size(); ++i) {
        if (!text.at(i).isDigit())
            continue;
        flush(i);
        const double advance = metrics.horizontalAdvance(text.at(i));
        // Centres the digit in its cell: one 5 wide in a cell of 7 starts 1 further right.
        if (painter)
            painter->drawText(QPointF(x + (cell - advance) / 2, at.y()), QString(text.at(i)));
        x += cell;
        start = i + 1;
    }
    flush(int(text.size()));
    return x - at.x();
}

// Read out as one line of text, the phase and the time together.
class WorkingRowAccessible : public QAccessibleWidget {
public:
    explicit WorkingRowAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::StaticText)
    {}
};

} // namespace

WorkingRowView::WorkingRowView(const QColor& textColor, Appearance appearance, QWidget* parent)
    : QWidget(parent), now([] { return tollin::now(); }), m_textColor(textColor),
      m_appearance(appearance)
{
    installAccessible<WorkingRowView, WorkingRowAccessible>();
    setObjectName(QStringLiteral("working"));
    m_ticker.setSingleShot(true);
    m_ticker.setTimerType(Qt::PreciseTimer);
    // The wait is worked out afresh from the clock each time, so late firings do not add up.
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        updateLabel();
        updateTicker();
    });
    connect(&PulseClock::shared(), &PulseClock::ticked, this, [this] {
        if (pulses())
            update();
    });
}

void WorkingRowView::setColors(const QColor& textColor, Appearance appearance)
{
    m_textColor = textColor;
    m_appearance = appearance;
    update();
}

WorkingRowView::~WorkingRowView()
{
    // The clock is shared by others, so it has to let go of this row before the row is gone.
    PulseClock::shared().detach(this);
}

void WorkingRowView::configure(const TranscriptActivity& activity)
{
    if (m_activity == activity)
        return;
    m_activity = activity;
    updatePulse();
    updateLabel();
    updateTicker();
}

double WorkingRowView::elapsed() const
{
    // A start still ahead of the clock counts as zero, not as a negative time.
    return m_activity ? std::max(0.0, now() - m_activity->since) : 0.0;
}

void WorkingRowView::updateLabel()
{
    if (!m_activity)
        return;
    m_label = phaseWord(m_activity->phase) + QStringLiteral(" · ") +
              QString::fromStdString(durationText(std::int64_t(std::trunc(elapsed()))));
    setAccessibleName(m_label);
    update();
}

void WorkingRowView::updateTicker()
{
    m_ticker.stop();
    if (!m_activity || !isVisible())
        return;
    // The clock changes on whole seconds counted from the start.
    const double next = m_activity->since + std::floor(elapsed()) + 1;
    // A start weeks ahead (the clock set back that far) is waited for in steps a timer can take.
    const double wait = std::ceil((next - now()) * 1000);
    // The lower bound covers a second that turned between the two readings of the clock. After a
    // capped wait the timeout comes back here and waits for the rest.
    m_ticker.start(int(std::clamp(wait, 0.0, double(std::numeric_limits<int>::max()))));
}

bool WorkingRowView::pulses() const
{
    return m_activity && m_activity->phase != TranscriptActivity::Phase::waiting && isVisible();
}

// Being attached follows pulses(), so whatever changes the phase or the visibility must call this
// afterwards.
void WorkingRowView::updatePulse()
{
    if (pulses())
        PulseClock::shared().attach(this);
    else
        PulseClock::shared().detach(this);
    update();
}

QColor WorkingRowView::dotColor() const
{
    const bool waiting = m_activity && m_activity->phase == TranscriptActivity::Phase::waiting;
    return AssetCatalogue::application().resolvedColor(
        waiting ? QStringLiteral("Faint") : QStringLiteral("Live"), m_appearance);
}

double WorkingRowView::dotOpacity(int dot) const
{
    // The dots fade one after another, 0.15 seconds apart, on a 0.9-second cycle.
    return pulses() ? PulseClock::shared().opacity(0.45, 0.3, dot * 0.15) : 1.0;
}

void WorkingRowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const TranscriptColumn column = TranscriptColumn::of(width());
    const double middle = height() / 2.0;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        painter.setOpacity(dotOpacity(i));
        painter.setBrush(dotColor());
        // The dots start at 0, 7 and 14 and the last ends at 19, clear of the text at 24.
        painter.drawEllipse(QRectF(column.left + i * 7, middle - 2.5, 5, 5));
    }
    // The text must not take on the last dot's opacity.
    painter.setOpacity(1);
    if (m_label.isEmpty())
        return;
    const QFont font = systemFont(12);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(m_textColor);
    // A label too long for the column is cut at its right edge.
    painter.setClipRect(QRectF(column.left + 24, 0, column.width - 24, height()));
    // drawText wants the baseline: in a row 30 high, a font of height 15 and ascent 12 gives 19.5.
    const double baseline = middle - metrics.height() / 2 + metrics.ascent();
    drawWithFixedDigits(&painter, font, m_label, QPointF(column.left + 24, baseline));
}

void WorkingRowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updatePulse();
    // The ticker rests while the row is hidden, so the label may be out of date by now.
    updateLabel();
    updateTicker();
}

void WorkingRowView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_ticker.stop();
    // isVisible() is already false here, so this detaches from the pulse clock.
    updatePulse();
}

} // namespace tollin
