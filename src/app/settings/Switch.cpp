/*
 * Draws a checkable button as a capsule with a sliding knob. A change of the checked state arrives
 * at stateChanged through toggled, which either sets m_position at once or animates it, and each
 * new position asks for a repaint. The track's colour follows isChecked() immediately, so only the
 * knob is ever seen part way.
 */
#include "Switch.h"

#include "Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace tollin {

Switch::Switch(bool reduceMotion, QWidget* parent)
    : QAbstractButton(parent), m_reduceMotion(reduceMotion)
{
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // toggled fires only on a change, so the starting state has to be described here.
    setAccessibleDescription(tr("Off"));
    m_animation.setDuration(milliseconds);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toDouble();
        update();
    });
    connect(this, &QAbstractButton::toggled, this, &Switch::stateChanged);
}

void Switch::stateChanged(bool on)
{
    setAccessibleDescription(on ? tr("On") : tr("Off"));
    const double target = on ? 1.0 : 0.0;
    // A slide still running would go on writing m_position over a jump made below.
    m_animation.stop();
    // Only a switch on screen slides; one set before it shows, or under reduced motion, jumps.
    if (m_reduceMotion || !isVisible()) {
        m_position = target;
        update();
        return;
    }
    // Starting from the knob's present place lets a switch flipped back at 0.6 return from there
    // without a leap.
    m_animation.setStartValue(m_position);
    m_animation.setEndValue(target);
    m_animation.start();
}

bool Switch::hitButton(const QPoint& position) const
{
    return rect().contains(position);
}

void Switch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled switch fades as a whole.
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    const QRectF capsule(0, 0, trackWidth, trackHeight);
    QColor track = Palette::ink();
    if (!isChecked())
        track.setAlphaF(track.alphaF() * 0.14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(capsule, trackHeight / 2.0, trackHeight / 2.0);

    constexpr double knob = trackHeight - 4;
    // The knob is 16 wide and travels 34 - 4 - 16 = 14, so its left edge runs from 2 to 16 and 2
    // stays free at either end.
    const QRectF knobRect(2 + m_position * (trackWidth - 4 - knob), 2, knob, knob);
    // A soft shadow of black at 15%, half a point down.
    painter.setBrush(QColor(0, 0, 0, 38));
    painter.drawEllipse(knobRect.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
    painter.setBrush(Palette::paper());
    painter.drawEllipse(knobRect);
}

} // namespace tollin
