#pragma once

#include <QKeyEvent>
#include <QPointF>
#include <QString>
#include <QTimer>

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class QAbstractScrollArea;

namespace tollin {

class TextAdvances;

// A place between two characters of a painted list's text: the row and the byte offset into its
// UTF-8 text, always at a character's start (or the text's end).
struct TextSpot {
    std::size_t row = 0;
    std::size_t offset = 0;
    auto operator<=>(const TextSpot&) const = default;
};

// The text a person picked in a list of painted rows, by character and across rows: from where
// the press began to where the pointer is now, in either order. The rows' texts stay with the
// list; only the two ends are kept here.
class TextPick {
public:
    // What a row shows picked: the bytes [from, to) of its text, and whether the pick runs on
    // past the row's end into the next row (the line break is picked too).
    struct Span {
        std::size_t from = 0;
        std::size_t to = 0;
        bool throughEnd = false;
    };

    using TextOf = std::function<const std::string*(std::size_t)>;

    bool isActive() const { return m_anchor.has_value(); }
    // The left button went down on a text and is still down.
    bool isDragging() const { return m_dragging; }
    // Nothing to copy: no pick, or both ends at one place.
    bool isEmpty() const { return !m_anchor || *m_anchor == *m_cursor; }
    void clear()
    {
        m_anchor = m_cursor = std::nullopt;
        m_dragging = false;
    }
    void start(TextSpot at) { m_anchor = m_cursor = at; }
    // Moves the far end; with no pick yet it starts one there.
    void extend(TextSpot to);
    void set(TextSpot from, TextSpot to);
    TextSpot low() const { return std::min(*m_anchor, *m_cursor); }
    TextSpot high() const { return std::max(*m_anchor, *m_cursor); }

    // The pointer's part. A left press on a text starts a pick there (Shift extends the one
    // there is), anywhere else it drops the pick; while the button stays down, `drag` moves the
    // far end. Both tell whether the list must draw again.
    bool press(Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
               std::optional<TextSpot> spot);
    bool drag(Qt::MouseButtons buttons, std::optional<TextSpot> spot);
    void release(Qt::MouseButton button);
    // A double click on a text picks the word of the character at `character`.
    void pickWord(std::size_t row, std::string_view text, std::size_t character);
    // Ctrl+C copies the picked text, Ctrl+A picks every text of the list's `rows`; true when the
    // key was one of them.
    bool key(const QKeyEvent& event, std::size_t rows, const TextOf& textOf);

    // The picked part of a row whose text is `size` bytes; none for a row outside the pick.
    std::optional<Span> span(std::size_t row, std::size_t size) const;
    // The picked text, rows joined by line breaks. `textOf` gives a row's text, or null for a
    // row that holds no text to pick (it adds nothing, not even a line break).
    QString text(const TextOf& textOf) const;
    // The rows moved (the list's window of lines moved on): `moved` gives a row's new index or
    // none when it left; a pick with an end that left is dropped.
    void remap(const std::function<std::optional<std::size_t>(std::size_t)>& moved);

private:
    std::optional<TextSpot> m_anchor;
    std::optional<TextSpot> m_cursor;
    bool m_dragging = false;
};

// A drag that picks text, held past the list's top or bottom edge, scrolls the list that way and
// carries the pick along, as text views do: on a timer while the pointer stays out there, faster
// the farther out it is, until the list reaches its end, the pointer comes back in or the button
// is let go.
class EdgeScroll {
public:
    // `extend` is told the pointer's place (viewport coordinates) after each step, so the list
    // moves its pick's far end to what now lies under it; it returns false when the pick is no
    // longer dragged (the list dropped it), which ends the scrolling.
    EdgeScroll(QAbstractScrollArea* area, std::function<bool(QPointF)> extend);
    EdgeScroll(const EdgeScroll&) = delete;
    EdgeScroll& operator=(const EdgeScroll&) = delete;

    // The pointer moved while a pick is being dragged.
    void follow(QPointF at);
    void stop() { m_timer.stop(); }
    bool isScrolling() const { return m_timer.isActive(); }

    static constexpr int interval = 30; // ms between steps
    // The pixels one step scrolls with the pointer `distance` pixels past the edge.
    static int step(double distance);

private:
    void tick();
    double distance() const;

    QAbstractScrollArea* m_area;
    std::function<bool(QPointF)> m_extend;
    QTimer m_timer;
    QPointF m_at;
};

// The character boundary of a UTF-8 text nearest to `x` pixels from its start, as `advances`
// lays it out (tabs to their stops): left of the text gives 0, right of it the text's size.
std::size_t offsetAt(const TextAdvances& advances, std::string_view text, double x);
// The start of the character under `x`; right of the text, the text's size.
std::size_t characterAt(const TextAdvances& advances, std::string_view text, double x);
// The word of the character at a byte offset (at the text's end, of the last character): the run
// of letters, digits and underscores around it (any character outside ASCII counting as a
// letter), or that character alone when it is none of those; nothing in an empty text.
std::pair<std::size_t, std::size_t> wordAround(std::string_view text, std::size_t offset);

} // namespace tollin
