#include "TintedLabel.h"

#include "Elision.h"
#include "Palette.h"
#include "Typography.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QScreen>

#include <cmath>

namespace tollin {

QColor tintColor(Tint tint)
{
    switch (tint) {
    case Tint::ink:
        return Palette::ink();
    case Tint::muted:
        return Palette::muted();
    case Tint::faint:
        return Palette::faint();
    case Tint::failed:
        return Palette::failed();
    case Tint::paper:
        return Palette::paper();
    }
    return Palette::ink();
}

TintedLabel::TintedLabel(const QString& text, Tint tint, double size, QFont::Weight weight,
                         QWidget* parent)
    : QLabel(parent), m_tint(tint)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(systemFont(size, weight));
    applyTint();
}

void TintedLabel::setTint(Tint tint)
{
    if (m_tint == tint)
        return;
    m_tint = tint;
    applyTint();
}

void TintedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elide = mode;
    setSizePolicy(mode == Qt::ElideNone ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                  QSizePolicy::Preferred);
    updateGeometry();
    update();
}

QString TintedLabel::shownText() const
{
    if (m_elide == Qt::ElideNone)
        return text();
    // Only what can show is shaped: a paper's title from the paper service may run to megabytes.
    const QString firstLine = text().section(QLatin1Char('\n'), 0, 0);
    const int width = contentsRect().width();
    return fontMetrics().elidedText(elisionPart(firstLine, width, m_elide), m_elide, width);
}

QSize fittingMinimumSize(const QLabel& label)
{
    const QMargins margins = label.contentsMargins();
    return {margins.left() + margins.right(), label.QLabel::minimumSizeHint().height()};
}

QSize TintedLabel::minimumSizeHint() const
{
    if (m_elide != Qt::ElideNone)
        return {0, fontMetrics().height()};
    // A failure's text may hold a word wider than the pane (a sign-in URL, a long identifier):
    // the card around it would be laid out past the pane's edge, every line's end out of sight.
    return wordWrap() ? fittingMinimumSize(*this) : QLabel::minimumSizeHint();
}

QSize TintedLabel::sizeHint() const
{
    if (m_elide == Qt::ElideNone)
        return QLabel::sizeHint();
    // Asked for at each layout: a line wider than all the screens together could never show
    // whole, so only that much of a paper's title of megabytes is measured.
    const QString firstLine = text().section(QLatin1Char('\n'), 0, 0);
    const QString part = elisionPart(firstLine, screen()->virtualGeometry().width(), m_elide);
    // The text is drawn, and elided, at its fractional width: a width rounded down would cut
    // the last character of a text given just the width it asked for.
    const int width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(part)));
    return {width, fontMetrics().height()};
}

void TintedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // Setting our own colour is itself a palette change; only a change from outside (a new
    // appearance) needs the colour looked up again.
    if (event->type() == QEvent::PaletteChange && !m_applying)
        applyTint();
}

void TintedLabel::paintEvent(QPaintEvent* event)
{
    if (m_elide == Qt::ElideNone) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

void TintedLabel::applyTint()
{
    m_applying = true;
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, tintColor(m_tint));
    colors.setColor(QPalette::Text, tintColor(m_tint));
    setPalette(colors);
    m_applying = false;
}

} // namespace tollin
