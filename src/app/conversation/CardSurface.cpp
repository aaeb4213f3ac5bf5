#include "CardSurface.h"

#include "Palette.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>

namespace tollin {

CardSurface::CardSurface(double radius, bool paperFill, bool outlined, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius)
    , m_paperFill(paperFill)
    , m_outlined(outlined)
{}

void CardSurface::castShadow(QWidget* widget)
{
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setColor(QColor(0, 0, 0, qRound(0.08 * 255)));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 4);
    widget->setGraphicsEffect(shadow);
}

void CardSurface::setOutline(const QColor& colour)
{
    if (m_outline == colour)
        return;
    m_outline = colour;
    update();
}

void CardSurface::paint(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                        const QColor& outline)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
    if (outline.isValid()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(outline, 1));
        painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }
    painter.restore();
}

void CardSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor outline = !m_outlined         ? QColor()
                           : m_outline.isValid() ? m_outline
                                                 : Palette::line();
    paint(painter, rect(), m_radius, m_paperFill ? Palette::paper() : Palette::surface(), outline);
}

} // namespace tollin
