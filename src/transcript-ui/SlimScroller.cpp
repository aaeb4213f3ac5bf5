/*
 * Draws a thumb for a scroll bar model and turns mouse input back into changes of that model. No
 * position is stored here: thumbRect derives the thumb from the model's range, page and value each
 * time, and painting, hit testing and visibility all rest on it. A press on the thumb sets the
 * grab offset, moves use it to set the model's value, and the model's valueChanged signal brings
 * the repaint. Once the model is destroyed the guarded pointer is null and the thumb is empty.
 */
#include "SlimScroller.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tollin {

namespace {

// Between the track's ends and the scroller's, and between the thumb and the trailing edge.
constexpr int endMargin = 2;
constexpr int edgeMargin = 3;

} // namespace

SlimScroller::SlimScroller(QScrollBar* model, Appearance appearance, QWidget* parent)
    : QWidget(parent), m_model(model), m_appearance(appearance)
{
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // A new range can show or hide the scroller, so it goes through follow; a new value only moves
    // the thumb.
    connect(model, &QScrollBar::rangeChanged, this, &SlimScroller::follow);
    connect(model, &QScrollBar::valueChanged, this, [this] { update(); });
    follow();
}

void SlimScroller::setAppearance(Appearance appearance)
{
    m_appearance = appearance;
    update();
}

QRect SlimScroller::track() const
{
    return rect().adjusted(0, endMargin, 0, -endMargin);
}

QRect SlimScroller::thumbRect() const
{
    const QRect along = track();
    // The height check also keeps the clamp below valid, whose lower bound must not exceed its
    // upper one.
    if (!m_model || m_model->maximum() <= m_model->minimum() || along.height() < shortestThumb)
        return {};
    const double range = m_model->maximum() - m_model->minimum();
    const double page = std::max(1, m_model->pageStep());
    // The thumb takes the page's share of the whole content. With a track 200 high from y 2, range
    // 900 and page 100, the share is 20, raised to 24; at the middle value the top is 2 + 176 / 2
    // = 90.
    const int length = std::clamp(int(std::lround(along.height() * page / (range + page))),
                                  shortestThumb, along.height());
    const double at = (m_model->value() - m_model->minimum()) / range;
    const int top = along.top() + int(std::lround((along.height() - length) * at));
    return {width() - edgeMargin - thumbWidth, top, thumbWidth, length};
}

QColor SlimScroller::thumbColor() const
{
    QColor colour = AssetCatalogue::application().resolvedColor("Ink", m_appearance);
    colour.setAlphaF(m_hovered || isDragging() ? 0.5 : 0.28);
    return colour;
}

void SlimScroller::place(const QRect& geometry)
{
    setGeometry(geometry);
    // Qt holds back the resize event of a hidden widget until it is shown, so a hidden scroller
    // given enough room would not reappear without this call.
    follow();
}

void SlimScroller::follow()
{
    // Shown only while there is something to scroll and room for a thumb.
    setVisible(!thumbRect().isEmpty());
    update();
}

void SlimScroller::paintEvent(QPaintEvent*)
{
    const QRect thumb = thumbRect();
    if (thumb.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(thumbColor());
    const double radius = thumbWidth / 2.0;
    painter.drawRoundedRect(QRectF(thumb), radius, radius);
}

void SlimScroller::mousePressEvent(QMouseEvent* event)
{
    const QRect thumb = thumbRect();
    if (event->button() != Qt::LeftButton || thumb.isEmpty() || !m_model) {
        // Ignoring the event lets Qt pass it on to the parent widget.
        event->ignore();
        return;
    }
    const int y = int(event->position().y());
    if (y >= thumb.top() && y <= thumb.bottom()) {
        m_grab = y - thumb.top();
        update();
    } else {
        // The track pages towards the press, as a scroll bar's does.
        m_model->triggerAction(y < thumb.top() ? QAbstractSlider::SliderPageStepSub
                                               : QAbstractSlider::SliderPageStepAdd);
    }
    event->accept();
}

void SlimScroller::mouseMoveEvent(QMouseEvent* event)
{
    const QRect thumb = thumbRect();
    if (!m_grab || thumb.isEmpty() || !m_model)
        return;
    const QRect along = track();
    const int travel = along.height() - thumb.height();
    if (travel <= 0)
        return;
    // Subtracting the grab offset keeps the same point of the thumb under the pointer, so it does
    // not jump when a drag begins.
    const double top = event->position().y() - *m_grab - along.top();
    // Past either end of the track the value stays at its limit. With travel 176 and range 900, a
    // top of 44 gives 0.25 and moves the value 225 above the minimum.
    const double at = std::clamp(top / travel, 0.0, 1.0);
    const int range = m_model->maximum() - m_model->minimum();
    m_model->setValue(m_model->minimum() + int(std::lround(at * range)));
    event->accept();
}

void SlimScroller::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_grab) {
        m_grab.reset();
        update();
    }
    event->accept();
}

void SlimScroller::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void SlimScroller::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void SlimScroller::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    follow();
}

} // namespace tollin
