#include "ChoiceCard.h"

#include "IconButton.h"
#include "Typography.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace tollin {

namespace {

constexpr double kRadius = 12;
constexpr double kPadding = 18;

QColor white(double opacity)
{
    QColor colour(Qt::white);
    colour.setAlphaF(float(opacity));
    return colour;
}

} // namespace

QColor heroBlue()
{
    return QColor(0, 71, 171);
}

ChoiceCard::ChoiceCard(QString symbol, QString title, std::optional<QString> line,
                       std::optional<QString> badge, int shortcut, QWidget* parent)
    : QAbstractButton(parent), m_symbol(std::move(symbol)), m_line(std::move(line)),
      m_badge(std::move(badge)), m_shortcut(shortcut)
{
    setText(title);
    setAccessibleName(m_line ? title + QStringLiteral(", ") + *m_line : title);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void ChoiceCard::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void ChoiceCard::setBadge(std::optional<QString> badge)
{
    if (m_badge == badge)
        return;
    m_badge = std::move(badge);
    update();
}

void ChoiceCard::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ChoiceCard::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ChoiceCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Room for the shadow's blur and offset stays inside the widget.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, kRadius, kRadius);

    if (m_selected) {
        // A soft shadow 6 below, drawn as a few widening rings of falling strength.
        for (int ring = 7; ring >= 1; --ring) {
            QPainterPath shadow;
            const double grow = ring * 2.0;
            shadow.addRoundedRect(card.translated(0, 6).adjusted(-grow / 2, -grow / 2, grow / 2,
                                                                 grow / 2),
                                  kRadius + grow / 2, kRadius + grow / 2);
            painter.fillPath(shadow, QColor(0, 0, 0, int(0.22 * 255 / 7)));
        }
    }
    painter.fillPath(shape, m_selected ? QColor(Qt::white) : white(m_hovered ? 0.13 : 0.08));
    if (!m_selected) {
        QPainterPath inner;
        inner.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
        painter.setPen(QPen(white(m_hovered ? 0.4 : 0.2), 1, Qt::SolidLine, Qt::FlatCap,
                            Qt::MiterJoin));
        painter.drawPath(inner);
    }

    const QColor ink = m_selected ? heroBlue() : QColor(Qt::white);
    const QRectF content = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    drawSymbol(painter, m_symbol, ink, QRectF(content.left(), content.top(), 26, 26), 22);

    // Check circle at the top right, then the badge left of it.
    const QRectF check(content.right() - 18, content.top() + 4, 18, 18);
    QColor checkInk = ink;
    checkInk.setAlphaF(m_selected ? 1.0f : 0.4f);
    painter.setPen(QPen(checkInk, 1.4));
    painter.setBrush(Qt::NoBrush);
    const QRectF circle = check.adjusted(1.5, 1.5, -1.5, -1.5);
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(checkInk);
        painter.drawEllipse(circle);
        QPainterPath tick;
        tick.moveTo(circle.left() + circle.width() * 0.28, circle.center().y());
        tick.lineTo(circle.left() + circle.width() * 0.44, circle.top() + circle.height() * 0.68);
        tick.lineTo(circle.left() + circle.width() * 0.73, circle.top() + circle.height() * 0.33);
        painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    } else {
        painter.drawEllipse(circle);
    }
    if (m_badge) {
        const QFont font = systemFont(11, QFont::Medium);
        const double width = QFontMetricsF(font).horizontalAdvance(*m_badge) + 12;
        const QRectF badge(check.left() - 6 - width, content.top() + 4, width, 18);
        QColor fill = m_selected ? heroBlue() : QColor(Qt::white);
        fill.setAlphaF(0.14f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(badge, 4, 4);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(badge, Qt::AlignCenter, *m_badge);
    }

    // Title and line sit at the bottom; the line always keeps room for two lines.
    const QFont lineFont = systemFont(12.5);
    const double lineHeight = QFontMetricsF(lineFont).lineSpacing();
    double bottom = content.bottom();
    if (m_line) {
        const QRectF lineBox(content.left(), bottom - 2 * lineHeight, content.width(),
                             2 * lineHeight);
        QColor lineInk = ink;
        lineInk.setAlphaF(0.72f);
        painter.setPen(lineInk);
        painter.setFont(lineFont);
        QString shown = *m_line;
        QFontMetricsF metrics(lineFont);
        // Cut at two lines: an elided second line when the whole does not fit.
        if (metrics.boundingRect(lineBox, Qt::TextWordWrap, shown).height() > lineBox.height() + 1)
            shown = metrics.elidedText(shown, Qt::ElideRight, lineBox.width() * 2 - 24);
        painter.drawText(lineBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown);
        bottom = lineBox.top() - 4;
    }
    QFont titleFont = systemFont(15, QFont::DemiBold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
    const double titleHeight = QFontMetricsF(titleFont).height();
    painter.setFont(titleFont);
    painter.setPen(ink);
    painter.drawText(QRectF(content.left(), bottom - titleHeight, content.width(), titleHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace tollin
