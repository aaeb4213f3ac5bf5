/*
 * A widget one pixel thick that fills itself with the palette's line colour, its length left to
 * the layout.
 */
#include "Hairline.h"

#include "Palette.h"

#include <QPainter>

namespace tollin {

Hairline::Hairline(Qt::Orientation orientation, QWidget* parent) : QWidget(parent)
{
    if (orientation == Qt::Horizontal)
        setFixedHeight(1);
    else
        setFixedWidth(1);
}

void Hairline::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Palette::line());
}

} // namespace tollin
