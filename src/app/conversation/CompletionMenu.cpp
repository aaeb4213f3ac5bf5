/*
 * Paints a scrolling panel of suggestions, commands or files, and turns pointer and assistive
 * input into signals. The owner hands in the choices and the highlighted index; moving the pointer
 * onto a row emits highlight but leaves the index for the owner to set. A click, or a press
 * through the accessible rows, emits choose. Painting and hit testing share one scroll offset,
 * held between zero and maximumOffset.
 */
#include "CompletionMenu.h"

#include "AccessibleFactory.h"
#include "CardSurface.h"
#include "Elision.h"
#include "Palette.h"
#include "Symbols.h"
#include "Typography.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <utility>

namespace tollin {

namespace {

QFont monoFont(double size, QFont::Weight weight)
{
    QFont font = monospacedFont(size);
    font.setWeight(weight);
    return font;
}

} // namespace

// The leading sign keeps the two kinds apart: a command named "src" gives "/src", a file at "src"
// gives "@src".
QString CompletionChoice::id() const
{
    if (isCommand())
        return "/" + QString::fromStdString(command().name);
    return "@" + QString::fromStdString(file().path);
}

CompletionMenu::CompletionMenu(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Without tracking, moves arrive only while a button is held, and hovering would highlight
    // nothing.
    setMouseTracking(true);
    // Before the name, whose notice would make a plain widget's interface first.
    PaintedListAccessible::install(staticMetaObject.className());
    setAccessibleName("Suggestions");
    CardSurface::castShadow(this, 12);
}

// Rows beyond visibleRows add no height and are reached by scrolling; a count of zero leaves just
// the two paddings.
int CompletionMenu::panelHeight(std::size_t count)
{
    return 2 * padding + rowHeight * int(std::min<std::size_t>(count, visibleRows));
}

void CompletionMenu::setChoices(std::vector<CompletionChoice> choices, int highlighted)
{
    // Compared before the move below replaces the old list. An equal list keeps its scroll
    // position and its accessible rows, so handing over the same choices again does not disturb
    // the person.
    const bool same = choices == m_choices;
    m_choices = std::move(choices);
    if (!same) {
        m_offset = 0;
        forgetAccessibleRows();
        if (QAccessible::isActive()) {
            QAccessibleEvent changed(this, QAccessible::ObjectReorder);
            QAccessible::updateAccessibility(&changed);
        }
    }
    // Forgetting the hovered row lets the next pointer move report its row, even when the index is
    // the same as before.
    m_hovered = -1;
    setFixedHeight(panelHeight(m_choices.size()));
    m_offset = std::min(m_offset, maximumOffset());
    setHighlighted(highlighted);
    // Needed even after setHighlighted, which returns without repainting when the index has not
    // changed though the choices may have.
    update();
}

// An index outside the list, such as -1, highlights no row: it is stored, but causes no scrolling
// and no notice.
void CompletionMenu::setHighlighted(int highlighted)
{
    if (highlighted == m_highlighted)
        return;
    const int before = std::exchange(m_highlighted, highlighted);
    scrollIntoView(highlighted);
    update();
    // The keys stay in the editor, so the move is told as the rows' change of selection; the
    // rows' interfaces are made only for assistive technology that listens.
    if (!QAccessible::isActive())
        return;
    // The row left and the row entered both changed. The old index may come from a longer list
    // that setChoices has just replaced, so each is checked against the present one.
    for (const int row : {before, highlighted})
        if (row >= 0 && row < int(m_choices.size()))
            noticeSelectionChange(accessibleRow(std::size_t(row)));
}

// In widget coordinates, after scrolling; a row scrolled out of view gets a rectangle above or
// below the panel.
QRect CompletionMenu::rowRect(int index) const
{
    return {padding, padding + index * rowHeight - m_offset, width() - 2 * padding, rowHeight};
}

// Content height less the height of the view between the paddings. With three rows more than
// visibleRows this is three row heights; with no more than visibleRows it is zero.
int CompletionMenu::maximumOffset() const
{
    const int content = int(m_choices.size()) * rowHeight;
    return std::max(0, content - (panelHeight(m_choices.size()) - 2 * padding));
}

// Scrolls by the least that shows the whole row: one above the view comes to its top, one below it
// to its bottom, and one already in full view moves nothing.
void CompletionMenu::scrollIntoView(int index)
{
    if (index < 0 || index >= int(m_choices.size()))
        return;
    const int view = panelHeight(m_choices.size()) - 2 * padding;
    const int top = index * rowHeight;
    if (top < m_offset)
        m_offset = top;
    else if (top + rowHeight > m_offset + view)
        m_offset = top + rowHeight - view;
}

int CompletionMenu::rowAt(const QPoint& point) const
{
    // The padding must be ruled out before the division, which rounds towards zero: a point one
    // pixel above the first row would otherwise give -1 / rowHeight, which is 0, and so hit that
    // row.
    if (point.y() < padding || point.y() >= height() - padding)
        return -1;
    const int index = (point.y() - padding + m_offset) / rowHeight;
    return index < int(m_choices.size()) ? index : -1;
}

void CompletionMenu::mouseMoveEvent(QMouseEvent* event)
{
    const int row = rowAt(event->position().toPoint());
    // Only entering a row counts; leaving one, or the panel, reports nothing.
    if (row != m_hovered) {
        m_hovered = row;
        if (row >= 0)
            emit highlight(row);
    }
}

void CompletionMenu::leaveEvent(QEvent*)
{
    // Coming back onto the same row then counts as entering it again.
    m_hovered = -1;
}

void CompletionMenu::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const int row = rowAt(event->position().toPoint());
        // The choice itself is kept, not its index, because an index could stand for another
        // choice by the time of the release. A press on the padding clears it.
        m_pressed = row < 0 ? std::nullopt : std::optional(m_choices[std::size_t(row)]);
    }
    QWidget::mousePressEvent(event);
}

void CompletionMenu::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A click is a press and a release on one choice: when the choices changed between the two
    // (the agent's commands or the project's files arrived) and another now lies under the
    // pointer, the person never pressed that one.
    const int row = rowAt(event->position().toPoint());
    const std::optional<CompletionChoice> pressed = std::exchange(m_pressed, std::nullopt);
    // An empty pressed value equals no choice, so a release whose press missed the rows chooses
    // nothing.
    if (row >= 0 && pressed == m_choices[std::size_t(row)])
        emit choose(m_choices[std::size_t(row)]);
}

void CompletionMenu::wheelEvent(QWheelEvent* event)
{
    // A common wheel notch is 120 units, so it scrolls 30 pixels; a positive delta moves towards
    // the start of the list.
    const int moved = std::clamp(m_offset - event->angleDelta().y() / 4, 0, maximumOffset());
    if (moved != m_offset) {
        m_offset = moved;
        // The rows have moved under a resting pointer, so its next move must report the row now
        // there.
        m_hovered = -1;
        update();
    }
    // Accepted even at either end of the list, so that the turn does not go on to scroll the
    // parent.
    event->accept();
}

// Joins the texts painted on the row, leaving out empty ones: "src/main.cpp" reads "main.cpp,
// src", while a file without a folder reads as its name alone.
QString CompletionMenu::accessibleRowText(std::size_t row, QAccessible::Text text) const
{
    if (text != QAccessible::Name)
        return {};
    QStringList shown;
    for (const QString& part : rowTexts(m_choices[row]))
        if (!part.isEmpty())
            shown << part;
    return shown.join(", ");
}

void CompletionMenu::pressAccessibleRow(std::size_t row)
{
    emit choose(m_choices[row]);
}

// The number of texts tells paintRow what they are: a command gives name and description, with the
// hint between them when it has one; a file gives exactly two, its name and its folder.
std::vector<QString> CompletionMenu::rowTexts(const CompletionChoice& choice)
{
    if (choice.isCommand()) {
        const AvailableCommand& command = choice.command();
        // The agent's texts, each drawn on the row's one line.
        std::vector<QString> texts{oneLine("/" + QString::fromStdString(command.name))};
        if (command.input)
            texts.push_back(oneLine(QString::fromStdString(command.input->hint)));
        texts.push_back(oneLine(QString::fromStdString(command.description)));
        return texts;
    }
    const QString path = QString::fromStdString(choice.file().path);
    // For "src/app/main.cpp" the slash is at 7, giving "main.cpp" and "src/app". Without a slash
    // the index is -1, so mid(0) takes the whole path and the folder is empty.
    const int slash = path.lastIndexOf('/');
    return {path.mid(slash + 1), slash < 0 ? QString() : path.left(slash)};
}

void CompletionMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    CardSurface::paint(painter, rect(), 12, Palette::surface(), Palette::line());
    // CardSurface::paint restores the painter's state on its way out, so the hint has to be set
    // again here.
    painter.setRenderHint(QPainter::Antialiasing);
    // One pixel inside the panel, with the radius smaller by one to match, so that rows cut by
    // scrolling do not paint over the outline.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 11, 11);
    painter.setClipPath(clip);
    const int first = m_offset / rowHeight;
    // One past the last row to paint; the added 1 takes in a row that the bottom edge cuts.
    const int last = std::min(int(m_choices.size()), (m_offset + height()) / rowHeight + 1);
    for (int index = first; index < last; ++index)
        paintRow(painter, index);
}

void CompletionMenu::paintRow(QPainter& painter, int index) const
{
    const QRect row = rowRect(index);
    if (index == m_highlighted) {
        QColor wash = Palette::ink();
        wash.setAlphaF(0.07);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        painter.drawRoundedRect(QRectF(row), 6, 6);
    }
    const CompletionChoice& choice = m_choices[std::size_t(index)];
    const std::vector<QString> texts = rowTexts(choice);
    QRect content = row.adjusted(8, 0, -8, 0);
    // Draws a text at the left of the room that remains, then moves that left edge past it and a
    // gap of 8. In 200 pixels, a text needing 80 leaves 112 for the next.
    auto drawText = [&](const QString& text, const QFont& font, const QColor& colour,
                        Qt::TextElideMode elide, bool keepsWidth) {
        painter.setFont(font);
        const QFontMetrics metrics = painter.fontMetrics();
        // One pixel of slack: the advance is rounded, and eliding at exactly it may cut.
        const int natural = metrics.horizontalAdvance(text) + 1;
        const int width = keepsWidth ? std::min(natural, content.width()) : content.width();
        painter.setPen(colour);
        painter.drawText(QRect(content.left(), content.top(), width, content.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, elide, width));
        content.setLeft(content.left() + std::min(natural, width) + 8);
    };
    if (choice.isCommand()) {
        // The name and the hint keep their width; the description gives way first.
        drawText(texts[0], monoFont(13, QFont::Medium), Palette::ink(), Qt::ElideRight, true);
        // Three texts mean that a hint stands in the middle; the description is last either way.
        if (texts.size() == 3)
            drawText(texts[1], monoFont(12, QFont::Normal), Palette::faint(), Qt::ElideRight, true);
        drawText(texts.back(), systemFont(12), Palette::muted(), Qt::ElideRight, false);
        return;
    }
    const QString symbol = choice.file().isDirectory ? "folder" : "doc";
    const QPixmap icon = Symbols::pixmap(symbol, Palette::faint(), QSizeF(12, 12),
                                         painter.device()->devicePixelRatioF());
    const QRect box(content.left(), content.top(), 16, content.height());
    painter.drawPixmap(QRectF(box.center().x() - 5.5, box.center().y() - 5.5, 12, 12), icon,
                       QRectF(icon.rect()));
    // Passes the icon's 16-pixel slot and a gap of 8, so file and folder names start at the same
    // place.
    content.setLeft(content.left() + 16 + 8);
    drawText(texts[0], systemFont(13), Palette::ink(), Qt::ElideRight, true);
    // Elided at the left, so the innermost folders, next to the file, stay readable.
    drawText(texts[1], systemFont(12), Palette::muted(), Qt::ElideLeft, false);
}

} // namespace tollin
