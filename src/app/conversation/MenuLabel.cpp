#include "MenuLabel.h"

#include "Palette.h"
#include "Symbols.h"
#include "Typography.h"

#include <QMenu>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace tollin {

namespace {

constexpr int sidePadding = 8;
constexpr int chevron = 8;

} // namespace

MenuLabel::MenuLabel(QWidget* parent) : QToolButton(parent)
{
    setFont(systemFont(12, QFont::Medium));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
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

int MenuLabel::compactWidth() const
{
    return sidePadding * 2 + QFontMetrics(font()).horizontalAdvance(m_text) + gap() + chevron;
}

int MenuLabel::wholeWidth() const
{
    if (m_second.isEmpty())
        return compactWidth();
    return compactWidth() + QFontMetrics(font()).horizontalAdvance(m_second) + gap();
}

int MenuLabel::narrowestWidth() const
{
    return widthOf({cutText(m_text, 0), {}});
}

void MenuLabel::setWidthLimit(std::optional<int> limit)
{
    if (limit == m_limit)
        return;
    m_limit = limit;
    updateGeometry();
    update();
}

QSize MenuLabel::sizeHint() const
{
    const int whole = wholeWidth();
    if (!m_limit || *m_limit >= whole)
        return {whole, labelHeight};
    // No wider than what it shows, so the room a cut leaves goes to the row.
    return {widthOf(shownAt(std::max(*m_limit, narrowestWidth()))), labelHeight};
}

int MenuLabel::widthOf(const Shown& shown) const
{
    const QFontMetrics metrics(font());
    int width = sidePadding * 2 + metrics.horizontalAdvance(shown.text) + gap() + chevron;
    if (!shown.second.isEmpty())
        width += metrics.horizontalAdvance(shown.second) + gap();
    return width;
}

QSize MenuLabel::minimumSizeHint() const
{
    return {std::min(narrowestWidth(), wholeWidth()), labelHeight};
}

MenuLabel::Shown MenuLabel::shownAt(int width) const
{
    if (width >= wholeWidth())
        return {m_text, m_second};
    if (width >= compactWidth())
        return {m_text, {}};
    return {cutText(m_text, width - sidePadding * 2 - gap() - chevron), {}};
}

QString MenuLabel::cutText(const QString& text, int room) const
{
    // Cut where a character ends, never through one, and without the spaces before the cut;
    // at least the first character stays.
    const QFontMetrics metrics(font());
    const QString ellipsis(QChar(0x2026));
    if (metrics.horizontalAdvance(text) <= room)
        return text;
    // Every head the text can be cut to, as the end of its last character that is not a space:
    // one for each character end short of the whole text, past the spaces the text starts with.
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    std::vector<qsizetype> heads;
    QTextBoundaryFinder ends(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype end = ends.toNextBoundary(); end > 0 && end < text.size();
         end = ends.toNextBoundary()) {
        if (end <= start)
            continue;
        qsizetype last = end;
        while (last > start && text.at(last - 1).isSpace())
            --last;
        heads.push_back(last);
    }
    if (heads.empty())
        return text;
    // A longer head is never narrower, so the longest that fits is found by halving: a text of
    // many thousand characters is measured a few dozen times, not once for each of them.
    const auto head = [&](std::size_t i) { return text.mid(start, heads[i] - start); };
    std::size_t kept = 0;
    std::size_t over = heads.size();
    while (over - kept > 1) {
        const std::size_t middle = kept + (over - kept) / 2;
        if (metrics.horizontalAdvance(head(middle) + ellipsis) <= room)
            kept = middle;
        else
            over = middle;
    }
    return head(kept) + ellipsis;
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
    const Shown texts = shownAt(width());
    int x = sidePadding;
    painter.setFont(font());
    painter.setPen(active ? Palette::ink() : Palette::muted());
    const int textWidth = metrics.horizontalAdvance(texts.text);
    painter.drawText(QRect(x, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     texts.text);
    x += textWidth + gap();
    QColor chevronTint = active ? Palette::ink() : Palette::muted();
    if (!texts.second.isEmpty()) {
        const int secondWidth = metrics.horizontalAdvance(texts.second);
        painter.setPen(Palette::faint());
        painter.drawText(QRect(x, 0, secondWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         texts.second);
        x += secondWidth + gap();
    }
    if (!m_second.isEmpty())
        chevronTint = Palette::faint();
    const QPixmap icon =
        Symbols::pixmap("chevron.down", chevronTint, QSizeF(chevron, chevron), devicePixelRatioF());
    painter.drawPixmap(QRectF(x, (height() - chevron) / 2.0, chevron, chevron), icon,
                       QRectF(icon.rect()));
}

} // namespace tollin
