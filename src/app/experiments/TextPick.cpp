/*
 * Keeps a text selection as two ends, an anchor that stays and a cursor that moves, each a row and
 * a byte offset into that row's UTF-8 text. Mouse presses, drags and keys move the ends; painting
 * and copying read them back through the per-row span, so both agree on what is selected. While
 * the pointer is held above or below the viewport, a timer scrolls the area and calls back to
 * extend the selection. The free functions at the end turn an x position into a byte offset and an
 * offset into a word.
 */
#include "TextPick.h"

#include "RunLogView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace tollin {

namespace {

// Letters, digits and underscores make words; a byte outside ASCII belongs to a character that
// is taken as a letter, so a word runs on through accented and wide characters.
bool inWord(unsigned char byte)
{
    return byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
           (byte >= 'A' && byte <= 'Z') || byte == '_';
}

// True for the second and later bytes of a UTF-8 character, whose top two bits are 10: in C3 A9
// only A9 matches.
bool continues(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

} // namespace

void TextPick::extend(TextSpot to)
{
    // With no anchor yet, both ends land on the same spot.
    if (!m_anchor)
        m_anchor = to;
    m_cursor = to;
}

void TextPick::set(TextSpot from, TextSpot to)
{
    m_anchor = from;
    m_cursor = to;
}

// Only a left press on a spot begins a drag. Any other press drops the selection, and the result
// then says whether there was one to drop.
bool TextPick::press(Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                     std::optional<TextSpot> spot)
{
    m_dragging = button == Qt::LeftButton && spot;
    if (!m_dragging) {
        const bool had = isActive();
        clear();
        return had;
    }
    if (modifiers & Qt::ShiftModifier && isActive())
        extend(*spot);
    else
        start(*spot);
    return true;
}

bool TextPick::drag(Qt::MouseButtons buttons, std::optional<TextSpot> spot)
{
    // A spot equal to the cursor returns false, so small moves within one offset count as no
    // change.
    if (!m_dragging || !(buttons & Qt::LeftButton) || !spot || spot == m_cursor)
        return false;
    extend(*spot);
    return true;
}

void TextPick::release(Qt::MouseButton button)
{
    if (button == Qt::LeftButton)
        m_dragging = false;
}

void TextPick::pickWord(std::size_t row, std::string_view text, std::size_t character)
{
    const auto [from, to] = wordAround(text, character);
    set({row, from}, {row, to});
    // Moves made with the button still down must not pull the end of the word about; dragging
    // resumes with the next press.
    m_dragging = false;
}

bool TextPick::key(const QKeyEvent& event, std::size_t rows, const TextOf& textOf)
{
    if (event.matches(QKeySequence::Copy)) {
        if (!isEmpty())
            QApplication::clipboard()->setText(text(textOf));
        return true;
    }
    if (!event.matches(QKeySequence::SelectAll))
        return false;
    // Rows without text are trimmed from both ends of the half-open range first to last: of 5 rows
    // with none at 0 and 4, rows 1 to 3 are selected.
    std::size_t first = 0, last = rows;
    while (first < rows && !textOf(first))
        ++first;
    while (last > first && !textOf(last - 1))
        --last;
    if (first < last)
        set({first, 0}, {last - 1, textOf(last - 1)->size()});
    return true;
}

std::optional<TextPick::Span> TextPick::span(std::size_t row, std::size_t size) const
{
    if (isEmpty())
        return std::nullopt;
    const TextSpot from = low(), to = high();
    if (row < from.row || row > to.row)
        return std::nullopt;
    Span span;
    // For a selection from row 2, offset 3 to row 4, offset 5, a 10-byte row 2 gives 3 to 10, row
    // 3 all of itself and row 4 gives 0 to 5. Offsets are cut to the row's size in case its text
    // is shorter.
    span.from = row == from.row ? std::min(from.offset, size) : 0;
    span.to = row == to.row ? std::min(to.offset, size) : size;
    span.throughEnd = row < to.row;
    return span;
}

QString TextPick::text(const TextOf& textOf) const
{
    if (isEmpty())
        return {};
    QStringList parts;
    for (std::size_t row = low().row; row <= high().row; ++row) {
        const std::string* text = textOf(row);
        if (!text)
            continue;
        const Span part = *span(row, text->size());
        parts << QString::fromUtf8(text->data() + part.from, qsizetype(part.to - part.from));
    }
    return parts.join('\n');
}

void TextPick::remap(const std::function<std::optional<std::size_t>(std::size_t)>& moved)
{
    if (!m_anchor)
        return;
    const std::optional<std::size_t> anchor = moved(m_anchor->row);
    const std::optional<std::size_t> cursor = moved(m_cursor->row);
    // Both rows are looked up before either end changes; if one has gone, the whole selection
    // goes.
    if (!anchor || !cursor) {
        clear();
        return;
    }
    m_anchor->row = *anchor;
    m_cursor->row = *cursor;
}

EdgeScroll::EdgeScroll(QAbstractScrollArea* area, std::function<bool(QPointF)> extend)
    : m_area(area), m_extend(std::move(extend))
{
    m_timer.setInterval(interval);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
}

int EdgeScroll::step(double distance)
{
    // A few pixels out creeps a line at a time; far out runs a page in a few steps.
    return int(std::clamp(std::ceil(distance / 3), 1.0, 160.0));
}

double EdgeScroll::distance() const
{
    const double height = m_area->viewport()->height();
    if (m_at.y() < 0)
        return m_at.y();
    // The viewport's last pixel row is height - 1, so y equal to height is already 1 outside.
    if (m_at.y() >= height)
        return m_at.y() - height + 1;
    return 0;
}

void EdgeScroll::follow(QPointF at)
{
    m_at = at;
    if (distance() == 0)
        stop();
    else if (!m_timer.isActive())
        m_timer.start();
}

void EdgeScroll::tick()
{
    const double out = distance();
    QScrollBar* bar = m_area->verticalScrollBar();
    const int before = bar->value();
    if (out != 0 && m_area->isVisible())
        bar->setValue(before + (out < 0 ? -step(-out) : step(out)));
    // The bar clamps to its range, so an unchanged value means it could go no further.
    if (bar->value() == before) {
        // At the end, or nothing left to do: the next move out starts again.
        stop();
        return;
    }
    // Called after scrolling, because the same pointer position now lies over other rows.
    if (!m_extend(m_at))
        stop();
}

std::size_t offsetAt(const TextAdvances& advances, std::string_view text, double x)
{
    std::size_t found = text.size();
    advances.walk(text, [&](std::size_t offset, std::size_t, double left, double right) {
        // The nearer edge wins: for a character from 10 to 18, x 13 gives the offset before it and
        // x 14 moves on to the next.
        if (x < (left + right) / 2) {
            found = offset;
            return false;
        }
        return true;
    });
    return found;
}

std::size_t characterAt(const TextAdvances& advances, std::string_view text, double x)
{
    std::size_t found = text.size();
    advances.walk(text, [&](std::size_t offset, std::size_t, double, double right) {
        // Unlike offsetAt, the whole width counts: x 17 still finds the character from 10 to 18.
        if (x < right) {
            found = offset;
            return false;
        }
        return true;
    });
    return found;
}

std::pair<std::size_t, std::size_t> wordAround(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    if (text.empty())
        return {0, 0};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Past the end: the character before it.
    if (offset == text.size())
        do
            --offset;
        while (offset > 0 && continues(byte(offset)));
    while (offset > 0 && continues(byte(offset)))
        --offset;
    // Bytes from 0x80 up count as word bytes, so this one is ASCII and a single byte is the whole
    // character.
    if (!inWord(byte(offset)))
        return {offset, offset + 1};
    std::size_t from = offset, to = offset;
    while (from > 0 && inWord(byte(from - 1)))
        --from;
    while (to < text.size() && inWord(byte(to)))
        ++to;
    return {from, to};
}

} // namespace tollin
