#include "MenuLabel.h"

#include "Palette.h"
#include "Symbols.h"
#include "Typography.h"

#include <QMenu>
#include <QPainter>

namespace tollin {

namespace {

constexpr int sidePadding = 8;
constexpr int chevron = 8;

} // namespace

MenuLabel::MenuLabel(QWidget* parent) : QToolButton(parent)
{
    setFont(systemFont(12, QFont::Medium));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setPopupMode(QToolButton::InstantPopup);
}

void MenuLabel::setTexts(const QString& text, const QString& second)
{
    if (text == m_text && second == m_second)
        return;
    m_text = text;
    m_second = second;
    updateGeometry();
    update();
}

void MenuLabel::setOpen(bool open)
{
    m_open = open;
    update();
}

QSize MenuLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The switcher spaces its parts 5 apart, the menus 4.
    const int gap = m_second.isEmpty() ? 4 : 5;
    int width = sidePadding * 2 + metrics.horizontalAdvance(m_text) + gap + chevron;
    if (!m_second.isEmpty())
        width += metrics.horizontalAdvance(m_second) + gap;
    return {width, labelHeight};
}

void MenuLabel::enterEvent(QEnterEvent* event)
{
    QToolButton::enterEvent(event);
    m_hovered = true;
    update();
}

void MenuLabel::leaveEvent(QEvent* event)
{
    QToolButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void MenuLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool active = looksActive() || (menu() && menu()->isVisible());
    if (active) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::line());
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QFontMetrics metrics(font());
    const int gap = m_second.isEmpty() ? 4 : 5;
    int x = sidePadding;
    painter.setFont(font());
    painter.setPen(active ? Palette::ink() : Palette::muted());
    const int textWidth = metrics.horizontalAdvance(m_text);
    painter.drawText(QRect(x, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    x += textWidth + gap;
    QColor chevronTint = active ? Palette::ink() : Palette::muted();
    if (!m_second.isEmpty()) {
        const int secondWidth = metrics.horizontalAdvance(m_second);
        painter.setPen(Palette::faint());
        painter.drawText(QRect(x, 0, secondWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         m_second);
        x += secondWidth + gap;
        chevronTint = Palette::faint();
    }
    const QPixmap icon =
        Symbols::pixmap("chevron.down", chevronTint, QSizeF(chevron, chevron), devicePixelRatioF());
    painter.drawPixmap(QRectF(x, (height() - chevron) / 2.0, chevron, chevron), icon,
                       QRectF(icon.rect()));
}

} // namespace tollin
