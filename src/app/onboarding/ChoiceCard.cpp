#include "ChoiceCard.h"

#include "AccessibleFactory.h"
#include "IconButton.h"
#include "Typography.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace tollin {

namespace {

constexpr double kRadius = 12;
constexpr double kPadding = 18;
constexpr int kLineCount = 2;

QFont lineFont()
{
    // Inter sets a little wider than the font these cards were sized for: a hair of tracking
    // keeps a line of about 26 letters on its line, so the descriptions stay within their two.
    QFont font = systemFont(12.5);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.1);
    return font;
}

// The width of the card's text: the card less its padding (the border is drawn inside it).
double textWidth(const QRect& widget)
{
    return widget.width() - 2 * kPadding;
}

// The card's outline: room for the shadow's blur and offset stays inside the widget.
QRectF cardRect(const QRect& widget)
{
    return QRectF(widget).adjusted(0.5, 0.5, -0.5, -0.5);
}

QColor white(double opacity)
{
    QColor colour(Qt::white);
    colour.setAlphaF(float(opacity));
    return colour;
}

} // namespace

QStringList cardLines(const QString& text, const QFont& font, double width, int count)
{
    // One layout both wraps and decides the cut, so a text that fits in the lines is never
    // shortened (measuring the whole on one line and wrapping it apart disagree by a word).
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (int index = 0; index < count; ++index) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (index == count - 1 && line.textStart() + line.textLength() < text.size()) {
            const QString rest = text.mid(line.textStart());
            lines << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QColor heroBlue()
{
    return QColor(0, 71, 171);
}

ChoiceCard::ChoiceCard(QString symbol, QString title, std::optional<QString> line,
                       std::optional<QString> badge, int shortcut, QWidget* parent)
    : QAbstractButton(parent), m_symbol(std::move(symbol)), m_line(std::move(line)),
      m_badge(std::move(badge)), m_shortcut(shortcut)
{
    installAccessible<ChoiceCard, SelectableButtonAccessible<ChoiceCard>>();
    setText(title);
    setAccessibleName(m_line ? title + QStringLiteral(", ") + *m_line : title);
    // The badge ("Not installed") is heard after the name.
    setAccessibleDescription(m_badge.value_or(QString()));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void ChoiceCard::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    noticeSelectionChange(this);
    update();
}

void ChoiceCard::setBadge(std::optional<QString> badge)
{
    if (m_badge == badge)
        return;
    m_badge = std::move(badge);
    setAccessibleDescription(m_badge.value_or(QString()));
    update();
}

QStringList ChoiceCard::shownLines() const
{
    if (!m_line)
        return {};
    return cardLines(*m_line, lineFont(), textWidth(rect()), kLineCount);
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
    const QRectF card = cardRect(rect());
    QPainterPath shape;
    shape.addRoundedRect(card, kRadius, kRadius);

    if (m_selected) {
        // A soft shadow 6 below, drawn as a few widening rings of falling strength.
        for (int ring = 7; ring >= 1; --ring) {
            QPainterPath shadow;
            const double grow = ring * 2.0;
            shadow.addRoundedRect(
                card.translated(0, 6).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                kRadius + grow / 2, kRadius + grow / 2);
            painter.fillPath(shadow, QColor(0, 0, 0, int(0.22 * 255 / 7)));
        }
    }
    painter.fillPath(shape, m_selected ? QColor(Qt::white) : white(m_hovered ? 0.13 : 0.08));
    if (!m_selected) {
        QPainterPath inner;
        inner.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
        painter.setPen(
            QPen(white(m_hovered ? 0.4 : 0.2), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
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
    const double lineHeight = QFontMetricsF(lineFont()).lineSpacing();
    double bottom = content.bottom();
    if (m_line) {
        const QRectF lineBox(content.left(), bottom - kLineCount * lineHeight, textWidth(rect()),
                             kLineCount * lineHeight);
        QColor lineInk = ink;
        lineInk.setAlphaF(0.72f);
        painter.setPen(lineInk);
        painter.setFont(lineFont());
        const QStringList lines = shownLines();
        for (int index = 0; index < lines.size(); ++index)
            painter.drawText(QRectF(lineBox.left(), lineBox.top() + index * lineHeight,
                                    lineBox.width(), lineHeight),
                             Qt::AlignLeft | Qt::AlignTop, lines[index]);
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
