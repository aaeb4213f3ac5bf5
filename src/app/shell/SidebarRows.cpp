/*
 * Places, cuts and paints the sidebar's rows, and tracks the pointer for rows that are widgets.
 * The three value rows turn the host's rectangle into rectangles for their parts, cut their text
 * to the width left over, and paint titles and buttons through those same methods, so the geometry
 * a host can ask for is the geometry drawn. They keep no layout between calls: the result follows
 * from the row's fields, the rectangle and the hover flag, so the same values must be passed for
 * painting and for finding a button. HoverRow instead holds its hover state and repaints when it
 * changes.
 */
#include "SidebarRows.h"

#include "Elision.h"
#include "IconButton.h"
#include "MonogramTile.h"
#include "Palette.h"
#include "Symbols.h"
#include "Typography.h"

#include <QMouseEvent>
#include <QPainter>

namespace tollin {

namespace {

// A row narrower than its fixed parts gives a negative width, which is raised to 0 here. The font
// must be the one the text is later drawn with, or the cut will not match the room.
QString elided(const QString& text, const QFont& font, int width)
{
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(0, width));
}

} // namespace

void HoverRow::setHovered(bool hovered)
{
    // An enter event may repeat a state already set by hand; the repeat neither runs the hook nor
    // repaints.
    if (m_hovered == hovered)
        return;
    // Stored before hoverChanged(), so an override that asks isHovered() gets the new state.
    m_hovered = hovered;
    hoverChanged();
    update();
}

void HoverRow::enterEvent(QEnterEvent*)
{
    setHovered(true);
}

void HoverRow::leaveEvent(QEvent*)
{
    setHovered(false);
}

// The conversation row.

QRectF ConversationRow::dotRect(const QRect& row)
{
    return QRectF(row.left() + 19, row.top() + (row.height() - StatusDot::diameter) / 2,
                  StatusDot::diameter, StatusDot::diameter);
}

QRect ConversationRow::titleRect(const QRect& row, bool hovered) const
{
    // The title starts 8 past the dot's place, and its end depends on the archive button. In a row
    // from 0 to 240 the button begins at 214 and the padding of 30 ends the title at 210; without
    // the button it runs to 232.
    const int left = 19 + StatusDot::diameter + 8;
    return QRect(row.left() + left, row.top(), row.width() - left - trailingPadding(hovered),
                 row.height());
}

QString ConversationRow::shownTitle(const QRect& row, bool hovered) const
{
    // A title taken from a pasted log line may hold tabs: drawn, each is a blank, so it is
    // measured as one too, or a title that fits would be cut at its first tab stop.
    return elided(oneLine(title), systemFont(13), titleRect(row, hovered).width());
}

QRect ConversationRow::archiveRect(const QRect& row)
{
    // QRect::right() is left + width - 1, so the 1 is added back to reach the row's edge. In a row
    // 28 high the button sits 3 from the top.
    return QRect(row.right() + 1 - 4 - 22, row.top() + (row.height() - 22) / 2, 22, 22);
}

QString ConversationRow::archiveAccessibleName() const
{
    return QObject::tr("Archive %1").arg(title);
}

void ConversationRow::paint(QPainter& painter, const QRect& row, bool hovered,
                            double dotOpacity) const
{
    RowBackground::paint(painter, row, selected, hovered);
    StatusDot::paint(painter, dotRect(row).topLeft(), state, dotOpacity);
    // Must stay the font that shownTitle() measures with.
    painter.setFont(systemFont(13));
    painter.setPen(selected ? Palette::ink() : Palette::muted());
    painter.drawText(titleRect(row, hovered), Qt::AlignVCenter | Qt::AlignLeft,
                     shownTitle(row, hovered));
    if (showsArchive(hovered))
        drawSymbol(painter, QStringLiteral("archivebox"), Palette::muted(), archiveRect(row), 12);
}

// The project row.

QString ProjectRow::runningText() const
{
    return running >= 1 ? QString::number(running) : QString();
}

QString ProjectRow::toolTip() const
{
    QStringList folders;
    for (const std::string& folder : project.folders)
        folders << QString::fromStdString(folder);
    return folders.join('\n');
}

QString ProjectRow::accessibleName() const
{
    // One arg() for both: a name holding "%2" must stay as it is.
    return running >= 1 ? QObject::tr("%1, %2 working").arg(name(), QString::number(running))
                        : name();
}

QString ProjectRow::accessibleValueText() const
{
    return project.collapsed ? QObject::tr("Collapsed") : QObject::tr("Expanded");
}

QString ProjectRow::accessibleDescription() const
{
    // Tells what a click would do, so it is the opposite of the state in accessibleValueText().
    return project.collapsed ? QObject::tr("Shows its conversations")
                             : QObject::tr("Hides its conversations");
}

QString ProjectRow::plusHelp() const
{
    return QObject::tr("New conversation in %1").arg(name());
}

QRect ProjectRow::tileRect(const QRect& row)
{
    return QRect(row.left() + 6, row.top() + (row.height() - 20) / 2, 20, 20);
}

QRect ProjectRow::plusRect(const QRect& row)
{
    return QRect(row.right() + 1 - 4 - 22, row.top() + (row.height() - 22) / 2, 22, 22);
}

void ProjectRow::paint(QPainter& painter, const QRect& row, bool hovered, double turn) const
{
    RowBackground::paint(painter, row, false, hovered);
    const QString shownName = name();
    if (hovered) {
        // The chevron takes the tile's rectangle, so the name stays in place as the pointer comes
        // and goes.
        drawSymbol(painter, QStringLiteral("chevron.right"), Palette::muted(), tileRect(row), 10,
                   turn);
        drawSymbol(painter, QStringLiteral("plus"), Palette::muted(), plusRect(row), 12);
    } else {
        MonogramTile::paint(painter, tileRect(row), shownName);
    }
    // Name, then the count, then at least 4 before the plus button's place.
    const int left = row.left() + 6 + 20 + 8;
    // For a row from 0 to 240 the name and count share 34 to 202. A count 7 wide takes 15 with its
    // gap, which leaves the name 153.
    const int right = row.right() + 1 - 4 - 22 - 8 - 4;
    const QFont countFont = systemFont(11, QFont::Medium);
    const QString count = runningText();
    const int countWidth =
        count.isEmpty() ? 0 : QFontMetrics(countFont).horizontalAdvance(count) + 8;
    const QFont nameFont = systemFont(13, QFont::Medium);
    // This local hides the method name() from here on, which is why the full name was fetched
    // above.
    const QString name = elided(shownName, nameFont, right - left - countWidth);
    painter.setFont(nameFont);
    painter.setPen(Palette::ink());
    // The cut name is measured again because it may be narrower than its room: the count follows 8
    // after the text itself, not at the right edge.
    const int nameWidth = QFontMetrics(nameFont).horizontalAdvance(name);
    painter.drawText(QRect(left, row.top(), nameWidth + 1, row.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, name);
    if (!count.isEmpty()) {
        painter.setFont(countFont);
        painter.setPen(Palette::muted());
        painter.drawText(QRect(left + nameWidth + 8, row.top(), countWidth, row.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, count);
    }
}

// The import prompt.

QString ImportPastPrompt::labelText(std::int64_t count)
{
    return count == 1 ? QObject::tr("Import %1 conversation").arg(count)
                      : QObject::tr("Import %1 conversations").arg(count);
}

QString ImportPastPrompt::tooltipText(std::int64_t count, const QString& harness)
{
    // The count goes in first and the agent's name last, so a "%1" or "%2" inside that name is
    // never taken for a marker.
    return count == 1 ? QObject::tr("Import the %1 conversation %2 had in this folder")
                            .arg(count)
                            .arg(harness)
                      : QObject::tr("Import the %1 conversations %2 had in this folder")
                            .arg(count)
                            .arg(harness);
}

QString ImportPastPrompt::closeHelp()
{
    return QObject::tr("Don't import");
}

QRect ImportPastPrompt::labelRect(const QRect& row)
{
    const int left = 19 + 7 + 8;
    // The close button's room is kept even while it is hidden, so the label is cut at the same
    // width with and without the pointer. In a row from 0 to 240 the label runs from 34 to 206 and
    // the button starts at 214.
    return QRect(row.left() + left, row.top(), row.width() - left - 4 - 22 - 8, row.height());
}

QRect ImportPastPrompt::closeRect(const QRect& row)
{
    return QRect(row.right() + 1 - 4 - 22, row.top() + (row.height() - 22) / 2, 22, 22);
}

QString ImportPastPrompt::shownLabel(const QRect& row) const
{
    return elided(label(), systemFont(13), labelRect(row).width());
}

void ImportPastPrompt::paint(QPainter& painter, const QRect& row, bool hovered) const
{
    RowBackground::paint(painter, row, false, hovered);
    const QColor colour = hovered ? Palette::ink() : Palette::muted();
    drawSymbol(painter, QStringLiteral("arrow.down"), colour,
               QRectF(row.left() + 19, row.top(), 7, row.height()), 9);
    painter.setFont(systemFont(13));
    painter.setPen(colour);
    painter.drawText(labelRect(row), Qt::AlignVCenter | Qt::AlignLeft, shownLabel(row));
    if (hovered)
        drawSymbol(painter, QStringLiteral("xmark"), Palette::muted(), closeRect(row), 10);
}

} // namespace tollin
