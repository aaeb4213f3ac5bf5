#include "ChoiceMenu.h"

#include "ActionText.h"
#include "Palette.h"
#include "Symbols.h"
#include "Typography.h"

#include <QMenu>
#include <QPainter>

namespace tollin {

ChoiceLabel::ChoiceLabel(QWidget* parent) : QToolButton(parent)
{
    setFont(systemFont(13));
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
}

void ChoiceLabel::setLabelText(const QString& text)
{
    if (m_text == text)
        return;
    m_text = text;
    setAccessibleName(text);
    update();
}

void ChoiceLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(m_hovered && enabled ? Palette::inkWash() : Palette::line(), 1));
    painter.setBrush(Palette::surface());
    painter.drawRoundedRect(shape, 6, 6);

    // The chevron at 9 pt semibold is about 10 points tall; the text takes what is left.
    constexpr int chevron = 10;
    const QRect content = rect().adjusted(10, 0, -10, 0);
    const QPixmap mark = Symbols::pixmap(QStringLiteral("chevron.up.chevron.down"),
                                         Palette::muted(), QSizeF(chevron, chevron),
                                         devicePixelRatioF());
    painter.drawPixmap(QPointF(content.right() + 1 - chevron, (faceHeight - chevron) / 2.0), mark);

    const QRect textRect(content.left(), 0, content.width() - chevron - 8, faceHeight);
    painter.setFont(font());
    painter.setPen(enabled ? Palette::ink() : Palette::faint());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     fontMetrics().elidedText(m_text, Qt::ElideRight, textRect.width()));
}

void ChoiceLabel::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QToolButton::enterEvent(event);
}

void ChoiceLabel::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QToolButton::leaveEvent(event);
}

ChoiceMenu::ChoiceMenu(QWidget* parent) : ChoiceLabel(parent), m_menu(new QMenu(this))
{
    setMenu(m_menu);
    setPopupMode(QToolButton::InstantPopup);
    connect(m_menu, &QMenu::aboutToShow, this, &ChoiceMenu::items);
}

void ChoiceMenu::setChoices(const QStringList& choices, const QString& selection,
                            const QString& checked)
{
    m_choices = choices;
    m_checked = checked;
    setLabelText(selection);
}

QList<QAction*> ChoiceMenu::items()
{
    m_menu->clear();
    fill(m_menu);
    return m_menu->actions();
}

void ChoiceMenu::fill(QMenu* menu)
{
    for (const QString& choice : m_choices)
        addItem(menu, choice, choice == m_checked);
}

QAction* ChoiceMenu::addItem(QMenu* menu, const QString& title, bool checked)
{
    // A title with "&" is shown as it is, not read as a mnemonic.
    QAction* item = menu->addAction(actionText(title));
    item->setCheckable(true);
    item->setChecked(checked);
    // The checked item is the one in force: choosing it again writes nothing.
    connect(item, &QAction::triggered, this, [this, title, checked] {
        if (!checked)
            emit chosen(title);
    });
    return item;
}

} // namespace tollin
