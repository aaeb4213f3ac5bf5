/*
 * Draws a rounded tile with the first letter of a name, either as a widget or straight into the
 * painter of a list. Both ways go through the static paint(), which works the letter out anew each
 * time, so a changed name needs just a repaint.
 */
#include "MonogramTile.h"

#include "AccessibleFactory.h"
#include "Palette.h"
#include "Typography.h"

#include <QPainter>
#include <QTextBoundaryFinder>

namespace tollin {

QString monogramLetter(const QString& name)
{
    if (name.isEmpty())
        return QString(QChar(0x00B7));
    // Cutting at a grapheme boundary keeps a letter and its combining accent together: an "e"
    // followed by U+0301 ends at 2, so both code units are taken.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : name.size()).toUpper();
}

MonogramTile::MonogramTile(const QString& name, QWidget* parent) : QWidget(parent), m_name(name)
{
    setFixedSize(20, 20);
    // The name beside the tile says it all; the tile adds nothing to read out.
    installAccessible<MonogramTile, HiddenAccessible>();
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MonogramTile::setName(const QString& name)
{
    if (m_name == name)
        return;
    m_name = name;
    update();
}

void MonogramTile::paint(QPainter& painter, const QRectF& frame, const QString& name)
{
    // The painter may belong to a list that goes on drawing its row, so its pen, brush, font and
    // hints are put back afterwards.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::line());
    painter.drawRoundedRect(frame, 5, 5);
    painter.setPen(Palette::ink());
    painter.setFont(systemFont(11, QFont::DemiBold));
    painter.drawText(frame, Qt::AlignCenter, monogramLetter(name));
    painter.restore();
}

void MonogramTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_name);
}

} // namespace tollin
