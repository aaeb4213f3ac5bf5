/*
 * Measures and paints a tab button whose look depends on its title, count, selection and hover.
 * sizeHint() and paintEvent() use the same fonts, padding and spacing, so a change to one must be
 * made in the other. The setters ignore equal values and otherwise ask for a repaint, as entering
 * and leaving do.
 */
#include "TabPill.h"

#include "AccessibleFactory.h"
#include "ActionText.h"
#include "Palette.h"
#include "Typography.h"

#include <QEnterEvent>
#include <QPainter>

namespace tollin {

namespace {

constexpr int kPadding = 10;
constexpr int kSpacing = 6;

QFont titleFont()
{
    return systemFont(13, QFont::Medium);
}
QFont countFont()
{
    return monospacedFont(11);
}

} // namespace

TabPill::TabPill(const QString& title, std::optional<int> count, bool selected, QWidget* parent)
    : QAbstractButton(parent), m_title(title), m_count(count), m_selected(selected)
{
    installAccessible<TabPill, SelectableButtonAccessible<TabPill>>();
    // Doubled, no "&" in the title takes a key; assistive technology hears it as it stands.
    setText(actionText(title));
    setAccessibleName(title);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TabPill::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    // Selection changes colours but not fonts, so the width stands and no new layout is asked for.
    noticeSelectionChange(this);
    update();
}

void TabPill::setCount(std::optional<int> count)
{
    if (count == m_count)
        return;
    m_count = count;
    // The width depends on the count's digits, and the fixed size policy takes it from sizeHint(),
    // so the layout must ask again.
    updateGeometry();
    update();
}

QString TabPill::countText() const
{
    // A count of 0 is shown as "0"; only an absent count gives no text.
    return m_count ? QString::number(*m_count) : QString();
}

// A title 40 wide gives 40 + 2 * 10 = 60; a count 7 wide adds 6 + 7, making 73.
QSize TabPill::sizeHint() const
{
    int width = QFontMetrics(titleFont()).horizontalAdvance(m_title) + 2 * kPadding;
    if (m_count)
        width += kSpacing + QFontMetrics(countFont()).horizontalAdvance(countText());
    return {width, pillHeight};
}

void TabPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    RowBackground::paint(painter, rect(), m_selected, m_hovered);

    const QFontMetrics titleMetrics(titleFont());
    const int titleWidth = titleMetrics.horizontalAdvance(m_title);
    QRect area = rect().adjusted(kPadding, 0, -kPadding, 0);
    painter.setFont(titleFont());
    painter.setPen(m_selected ? Palette::ink() : Palette::muted());
    // Draws m_title rather than text(), where each "&" is doubled.
    painter.drawText(QRect(area.left(), area.top(), titleWidth, area.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, m_title);
    if (m_count) {
        painter.setFont(countFont());
        painter.setPen(Palette::faint());
        // With a title 40 wide the count starts at 10 + 40 + 6 = 56.
        painter.drawText(area.adjusted(titleWidth + kSpacing, 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter, countText());
    }
}

void TabPill::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void TabPill::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

} // namespace tollin
