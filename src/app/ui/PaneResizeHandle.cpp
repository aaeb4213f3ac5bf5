#include "PaneResizeHandle.h"

#include "AccessibleFactory.h"

#include <QAccessibleWidget>
#include <QMouseEvent>

namespace tollin {

PaneResizeHandle::PaneResizeHandle(double size, Side side, double lower, double upper,
                                   double standard, QWidget* parent)
    : QWidget(parent), m_size(size), m_side(side), m_lower(lower), m_upper(upper),
      m_standard(standard)
{
    // Clear, but the whole strip takes the pointer.
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(side == Side::top ? Qt::SplitVCursor : Qt::SplitHCursor);
    if (side == Side::top) {
        setFixedHeight(thickness);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(thickness);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    setFocusPolicy(Qt::NoFocus);
    // Nothing to hear: the strip is drawn as nothing and takes no keys.
    installAccessible<PaneResizeHandle, HiddenAccessible>();
}

double PaneResizeHandle::dragged(double start, double movement, double lower, double upper)
{
    double size = start + movement;
    if (size <= lower)
        size = lower;
    if (upper < size)
        size = upper;
    return size;
}

void PaneResizeHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // The drag begins with the press: even without movement it brings a stored size that lies
    // outside the range back into it. It starts from the size as it is now, also when the last
    // drag's release never came here (the handle was hidden under the pointer, a dialog took the
    // pointer): that drag's start would pull the pane back to where it began.
    m_pressPosition = event->globalPosition();
    m_dragStart.reset();
    dragTo(m_pressPosition);
}

void PaneResizeHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        dragTo(event->globalPosition());
}

void PaneResizeHandle::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragStart.reset();
}

void PaneResizeHandle::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The standard size is written as it stands, unclamped; a drag that goes on from this press
    // starts from it.
    m_pressPosition = event->globalPosition();
    write(m_standard);
}

void PaneResizeHandle::dragTo(const QPointF& globalPosition)
{
    const double start = m_dragStart.value_or(m_size);
    m_dragStart = start;
    const QPointF moved = globalPosition - m_pressPosition;
    double movement = 0;
    switch (m_side) {
    case Side::leading:
        movement = moved.x();
        break;
    case Side::trailing:
        movement = -moved.x();
        break;
    case Side::top:
        movement = moved.y();
        break;
    }
    write(dragged(start, movement, m_lower, m_upper));
}

void PaneResizeHandle::write(double size)
{
    if (m_size == size)
        return;
    m_size = size;
    emit sizeChanged(size);
}

} // namespace tollin
