/*
 * Paints one symbol as a button and turns a left click or a call of click() into the clicked
 * signal. Enter and leave events set the hover flag and ask for a repaint, and paintEvent chooses
 * tint and colour from that flag and the enabled state. Mouse releases go through click(), so the
 * enabled check sits in one place.
 */
#include "IconButton.h"

#include "AccessibleFactory.h"
#include "Palette.h"
#include "PlainToolTip.h"
#include "Symbols.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

namespace tollin {

namespace {

// The release may land anywhere, since the widget pressed keeps the mouse until then; dragging off
// the button before letting go therefore cancels the click.
bool clickedInside(QWidget* widget, QMouseEvent* event)
{
    return event->button() == Qt::LeftButton &&
           widget->rect().contains(event->position().toPoint());
}

} // namespace

void drawSymbol(QPainter& painter, const QString& symbol, const QColor& colour, const QRectF& in,
                double pointSize, double turn)
{
    // A point size of 12 gives a 14 by 14 picture, drawn from (-7, -7) once the origin is at the
    // centre, so any turn is about the middle of the symbol.
    const QSizeF size(pointSize + 2, pointSize + 2);
    const QPixmap pixmap =
        Symbols::pixmap(symbol, colour, size, painter.device()->devicePixelRatioF());
    painter.save();
    painter.translate(in.center());
    painter.rotate(turn);
    painter.drawPixmap(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), pixmap,
                       QRectF(pixmap.rect()));
    painter.restore();
}

IconButton::IconButton(QString symbol, QString help, int side, double pointSize, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_side(side), m_pointSize(pointSize)
{
    // Before the name, whose notice would make a plain widget's interface first.
    installAccessible<IconButton, ButtonAccessible<IconButton>>();
    setFixedSize(side, side);
    setToolTip(plainToolTip(help));
    setAccessibleName(help);
    setCursor(Qt::ArrowCursor);
}

void IconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The hover flag can still be set when the button becomes disabled, so the enabled state is
    // asked at each paint.
    if (m_hoverTint)
        RowBackground::paint(painter, rect(), false, m_hovered && isEnabled());
    QColor colour = isEnabled() ? Palette::muted() : Palette::faint();
    // Scales the alpha the colour already has: 0.5 would become 0.3.
    if (!isEnabled())
        colour.setAlphaF(colour.alphaF() * 0.6);
    drawSymbol(painter, m_symbol, colour, rect(), m_pointSize);
}

void IconButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void IconButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void IconButton::mousePressEvent(QMouseEvent* event)
{
    // Accepting keeps the press from travelling on to the parent, such as a row that would react
    // to it.
    event->accept();
}

void IconButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (clickedInside(this, event))
        click();
}

void IconButton::click()
{
    if (isEnabled())
        emit clicked();
}

void IconButton::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        update();
}

} // namespace tollin
