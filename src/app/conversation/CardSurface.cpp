#include "CardSurface.h"

#include "Palette.h"

#include <QBoxLayout>
#include <QGraphicsDropShadowEffect>
#include <QPainter>

namespace tollin {

CardSurface::CardSurface(double radius, bool paperFill, bool outlined, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_paperFill(paperFill), m_outlined(outlined)
{}

QVBoxLayout* CardSurface::fillCard(QWidget* owner, int maximumWidth, int spacing)
{
    auto* outer = new QHBoxLayout(owner);
    outer->setContentsMargins(24, 0, 24, 0);
    outer->addWidget(this, 1);
    outer->addStretch(0);
    setMaximumWidth(maximumWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(spacing);
    return stack;
}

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
    const QColor outline = !m_outlined           ? QColor()
                           : m_outline.isValid() ? m_outline
                                                 : Palette::line();
    paint(painter, rect(), m_radius, m_paperFill ? Palette::paper() : Palette::surface(), outline);
}

} // namespace tollin
