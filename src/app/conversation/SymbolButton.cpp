/*
 * Paints a flat icon button without the widget style: a rounded ground while it is hovered or held
 * down, and the symbol centred on top. The enter and leave events keep the hover flag and ask for
 * the repaint that shows it.
 */
#include "SymbolButton.h"

#include "Palette.h"
#include "Symbols.h"

#include <QPainter>

namespace tollin {

SymbolButton::SymbolButton(const QString& symbol, const QString& help, double symbolSize,
                           QWidget* parent)
    : QToolButton(parent), m_symbol(symbol), m_symbolSize(symbolSize)
{
    setToolTip(help);
    setAccessibleName(help);
    // A click leaves the keyboard focus where it was, for instance in a text field.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

void SymbolButton::setSymbol(const QString& symbol)
{
    // Only the picture changes; the tool tip and accessible name stay those given at construction.
    m_symbol = symbol;
    update();
}

QSize SymbolButton::sizeHint() const
{
    return {22, 22};
}

void SymbolButton::enterEvent(QEnterEvent* event)
{
    QToolButton::enterEvent(event);
    m_hovered = true;
    update();
}

void SymbolButton::leaveEvent(QEvent* event)
{
    QToolButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered || isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::line());
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QColor tint = m_hovered || isDown() ? Palette::ink() : Palette::muted();
    const QPixmap icon =
        Symbols::pixmap(m_symbol, tint, QSizeF(m_symbolSize, m_symbolSize), devicePixelRatioF());
    const QRectF box((width() - m_symbolSize) / 2, (height() - m_symbolSize) / 2, m_symbolSize,
                     m_symbolSize);
    // The source rectangle counts the pixmap's own pixels and the box logical ones, so the symbol
    // keeps its size on screen at any pixel ratio.
    painter.drawPixmap(box, icon, QRectF(icon.rect()));
}

} // namespace tollin
