/*
 * Keeps the dot's size, accessible name and pulse in step with its state. Each setter stores a
 * changed value and goes through refresh(), the one place that starts the animation; showing the
 * widget does the same. Every animation tick turns its progress into m_opacity, which paintEvent()
 * hands to the static paint().
 */
#include "StatusDot.h"

#include "Motion.h"
#include "Palette.h"

#include <QEasingCurve>
#include <QPainter>

namespace tollin {

StatusDot::StatusDot(State state, QWidget* parent)
    : QWidget(parent), m_state(state), m_reduceMotion(Motion::shared().reduced()),
      m_frozen(Motion::shared().frozen())
{
    // Every dot follows the person's Reduce Motion setting and the screenshot mode as they change.
    connect(&Motion::shared(), &Motion::changed, this, [this] {
        setReduceMotion(Motion::shared().reduced());
        setFrozen(Motion::shared().frozen());
    });
    // One cycle dims and brightens again, each half eased in and out, starting at full opacity.
    m_pulse.setStartValue(0.0);
    m_pulse.setEndValue(1.0);
    m_pulse.setDuration(cycleMilliseconds);
    // A loop count of -1 repeats the cycle until stop() is called.
    m_pulse.setLoopCount(-1);
    connect(&m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_opacity = pulseOpacity(value.toDouble());
        update();
    });
    refresh();
}

void StatusDot::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    refresh();
}

void StatusDot::setReduceMotion(bool reduceMotion)
{
    if (m_reduceMotion == reduceMotion)
        return;
    m_reduceMotion = reduceMotion;
    refresh();
}

void StatusDot::setFrozen(bool frozen)
{
    if (m_frozen == frozen)
        return;
    m_frozen = frozen;
    refresh();
}

QString StatusDot::label(State state)
{
    switch (state) {
    case State::live:
        return tr("Working");
    case State::failed:
        return tr("Failed");
    case State::none:
        break;
    }
    return {};
}

// Folds the cycle into a rise and a fall, then eases it. At progress 0.25, half is 0.5, which
// eases to 0.5, giving 1 - 0.65 * 0.5 = 0.675; at 0.5 it reaches 0.35.
double StatusDot::pulseOpacity(double progress)
{
    const double half = progress < 0.5 ? progress * 2 : (1 - progress) * 2;
    const double eased = QEasingCurve(QEasingCurve::InOutSine).valueForProgress(half);
    return 1.0 - (1.0 - dimmest) * eased;
}

void StatusDot::paint(QPainter& painter, const QPointF& topLeft, State state, double opacity)
{
    if (state == State::none)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Multiplied, not replaced, so a host that has already dimmed its painter keeps that dimming.
    painter.setOpacity(painter.opacity() * opacity);
    painter.setBrush(state == State::live ? Palette::live() : Palette::failed());
    painter.drawEllipse(QRectF(topLeft, QSizeF(diameter, diameter)));
    painter.restore();
}

bool StatusDot::isPulsing() const
{
    return m_pulse.state() == QAbstractAnimation::Running;
}

QSize StatusDot::sizeHint() const
{
    return m_state == State::none ? QSize(0, 0) : QSize(diameter, diameter);
}

// In the constructor the widget is not visible yet, so a live dot starts pulsing only from
// showEvent().
void StatusDot::refresh()
{
    const int side = m_state == State::none ? 0 : diameter;
    setFixedSize(side, side);
    setAccessibleName(label(m_state));
    const bool pulses = m_state == State::live && !m_reduceMotion && !m_frozen && isVisible();
    if (!pulses) {
        m_pulse.stop();
        m_opacity = 1.0;
    } else if (!isPulsing()) {
        // Reached only when the pulse is not running, so a refresh in mid-cycle does not jump back
        // to the start.
        m_opacity = 1.0;
        m_pulse.start();
    }
    update();
}

void StatusDot::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void StatusDot::hideEvent(QHideEvent* event)
{
    // Stops the pulse directly: in a minimised window isVisible() stays true, so refresh() would
    // keep it running.
    QWidget::hideEvent(event);
    // The next showing starts again from full opacity.
    m_pulse.stop();
    m_opacity = 1.0;
}

void StatusDot::paintEvent(QPaintEvent*)
{
    if (m_state == State::none)
        return;
    QPainter painter(this);
    paint(painter, QPointF(0, 0), m_state, m_opacity);
}

} // namespace tollin
