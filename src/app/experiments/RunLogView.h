#pragma once

#include "RunLog.h"
#include "TextPick.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QString>
#include <QTimeZone>

#include <array>
#include <cstdint>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tollin {

// The sideways offset every log row of one run pane follows. Writing the value it holds is
// silent, so a scroll that ends where it began redraws nothing.
class SidewaysScroll : public QObject {
    Q_OBJECT

public:
    explicit SidewaysScroll(QObject* parent = nullptr) : QObject(parent) {}

    double x() const { return m_x; }
    // Negative offsets (an overscroll past the left edge) count as 0.
    void setX(double x);

signals:
    void xChanged();

private:
    double m_x = 0;
};

// The advance of a text drawn in one font, worked out character by character from a small cache,
// so a megabyte line costs a pass over its characters and no shaping. A tab advances to the next
// stop of eight spaces from the text's start, as the rows draw it.
class TextAdvances {
public:
    explicit TextAdvances(const QFont& font);

    double advance(char32_t character) const;
    // The advance of the whole text, tabs and wide glyphs included.
    double width(const QString& text) const;
    // The same for UTF-8 text, read in place: a megabyte line is not converted first.
    double width(std::string_view text) const;
    double tabStop() const { return m_tab; }

    // Lays a UTF-8 text out character by character: `each(offset, length, left, right)` is told
    // each character's bytes and the pixels it spans from the text's start, and stops the walk
    // by returning false. Returns where the walk ended.
    template <typename Each>
    double walk(std::string_view text, Each&& each) const;

private:
    QFont m_font;
    std::array<double, 128> m_ascii{};
    mutable QHash<char32_t, double> m_other;
    double m_tab = 0;
};

template <typename Each>
double TextAdvances::walk(std::string_view text, Each&& each) const
{
    double x = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        std::size_t length = 1;
        double right = 0;
        if (lead < 0x80) {
            right = lead == '\t' ? (std::floor(x / m_tab) + 1) * m_tab : x + m_ascii[lead];
        } else {
            // A sequence of 2 to 4 bytes; the tree's text is valid UTF-8.
            length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            char32_t c = lead & (0x7F >> length);
            for (std::size_t k = 1; k < length && i + k < size; ++k)
                c = (c << 6) | (bytes[i + k] & 0x3F);
            right = x + advance(c);
        }
        length = std::min(length, size - i);
        if (!each(i, length, x, right))
            return x;
        x = right;
        i += length;
    }
    return x;
}

// Draws a UTF-8 text from x on a baseline as `advances` lays it out, run by run between tabs,
// only the characters that fall between `left` and `right`: a megabyte line costs the part that
// shows and a walk up to it, not its shaping.
void paintCode(QPainter& painter, const TextAdvances& advances, std::string_view text, double x,
               double baseline, double left, double right);

// Fills a rectangle in bands of a few dozen pixel lines: the raster engine hands a taller fill
// to its thread pool, whose waking costs the painting thread more than the fill itself.
void fillInBands(QPainter& painter, const QRect& area, const QColor& colour);

// The column widths shared by the rows of one log list, in pixels.
struct LogWidths {
    double number = 0; // the line-number column
    double time = 0;   // the time column; 0 when no line has a start time
    double row = 0;    // gutter, the longest text (by UTF-16 length) and its trailing padding

    static LogWidths measure(const std::vector<RunLog::Line>& lines, const QFont& font);
    // The same from what the lines give: the last line's number (0 for none), whether any has
    // a start time, and the advance of the longest text (none when that text is empty).
    static LogWidths of(const TextAdvances& advances, std::int64_t last, bool timed,
                        std::optional<double> longest);
    bool operator==(const LogWidths&) const = default;
};

// The width of a text in a font, rounded up to a whole pixel, plus 1; an empty text measures 1.
double textWidth(const QString& text, const QFont& font);

// The time column's clock in one zone. Every visible row asks once a frame, so the zone's offset
// is kept with the span between the zone's two transitions it holds for, and looked up again
// only for a time outside that span.
class RowClock {
public:
    explicit RowClock(QTimeZone zone) : m_zone(std::move(zone)) {}

    // "09:05:03.007".
    QString text(double at);

private:
    int offsetAt(std::int64_t ms);

    QTimeZone m_zone;
    std::int64_t m_from = 0;  // the span [m_from, m_until) in milliseconds since 1970
    std::int64_t m_until = 0; // empty until the first look-up
    int m_offset = 0;
};

// The line's start as the time column writes it ("09:05:03.007") and as the compact run card
// writes it ("09:05:03"), in the zone that was current when first asked.
QString rowClockText(double at);
QString clockText(double at);
// The help text of a line's start: the zone's name and the local stamp, then the stamp in UTC;
// one "UTC  " line when the zone is at offset 0 then. The first form reads the current zone now
// and stamps in the zone current at first use; the second takes both.
QString timeHelp(double at);
QString timeHelp(double at, const QTimeZone& current, const QTimeZone& stamps);

// The log tab of the run pane: one 22-pixel row per line, number and start time in a gutter that
// stays at the left edge while the text scrolls sideways under it. Only the rows in view are
// painted, and a line's text only as far as it shows.
class RunLogView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr int rowHeight = 22;
    static constexpr int padding = 14; // above the first row and below the last

    explicit RunLogView(SidewaysScroll* sideways, QWidget* parent = nullptr);

    // New lines keep the view at the bottom when it was there, and otherwise keep the line the
    // person looks at where it is, though the window of held lines moved on.
    void setLines(std::vector<RunLog::Line> lines);
    // The same for lines held elsewhere (the tree's), which the view reads without a copy: they
    // must stay until the next call or the view's end.
    void showLines(const std::vector<RunLog::Line>& lines);
    const std::vector<RunLog::Line>& lines() const { return *m_lines; }
    void setCodeFont(const QFont& font);
    const QFont& codeFont() const { return m_font; }
    const LogWidths& widths() const { return m_widths; }

    // The content's width: the larger of the measured row, the widest held row painted so far
    // and the visible width.
    double contentWidth() const;
    double contentHeight() const;
    bool isAtBottom() const;
    // The row at a point of the viewport, none between rows or in the paddings.
    std::optional<std::size_t> rowAt(QPoint point) const;
    // Where a row's text begins in content coordinates, and the gutter's width for that row.
    double gutterWidth(const RunLog::Line& line) const;
    std::optional<std::size_t> hoveredRow() const { return m_hovered; }
    // The text picked over the lines' texts (never their numbers or times), as Ctrl+C copies it.
    QString selectedText() const;
    const TextPick& pick() const { return m_pick; }
    const EdgeScroll& edgeScroll() const { return m_edge; }
    // The pixel y of a row's top in the viewport.
    double rowTop(std::size_t row) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What the view held before new lines came: the first line that has a number, its row and
    // that number, and the count.
    struct Held {
        std::optional<std::int64_t> first;
        std::size_t firstRow = 0;
        std::size_t count = 0;
    };
    // A row's glyphs as last drawn, kept while the row stays near the view: a frame shapes
    // only rows that came into view, and new lines shape only themselves. A hash of the
    // line's content tells when the row shows another line.
    struct Shaped {
        std::size_t bytes = 0;
        std::size_t hash = 0;
        std::optional<std::int64_t> number;
        std::optional<double> at;
        bool filled = false;
        bool whole = false; // the text is shaped whole; a very long one is drawn as it shows
        QList<QGlyphRun> glyphs;
        double ascent = 0; // of the text's line, which a fallback font may raise
        QList<QGlyphRun> numberGlyphs;
        double numberWidth = 0;
        QList<QGlyphRun> clockGlyphs;
    };
    const Shaped& shaped(std::size_t row);
    void forgetShapedAway(std::size_t begin, std::size_t end);

    Held held() const;
    void adopt(const std::vector<RunLog::Line>* lines, const Held& before);
    void updateScrollBars();
    void remeasure();
    double drawnWidth(std::size_t row);
    void setHovered(std::optional<std::size_t> row);
    // The place in a line's text under a point of the viewport. Unless `clamped`, none outside
    // the texts (the gutter, the paddings); clamped, a point above the lines is the first
    // line's start and one below them the last line's end, as a drag reads it.
    std::optional<TextSpot> spotAt(QPointF point, bool clamped) const;
    // Moves the far end of the pick being dragged to what lies under a point of the viewport;
    // false when no pick is being dragged (any more).
    bool dragTo(QPointF at);
    const std::string* textOf(std::size_t row) const;
    // Where a byte offset of a row's text lies, in pixels from the text's start.
    double offsetX(std::size_t row, std::size_t offset);

    QPointer<SidewaysScroll> m_sideways;
    std::vector<RunLog::Line> m_owned;
    const std::vector<RunLog::Line>* m_lines = &m_owned;
    Held m_held;
    // The advance of each line as drawn, measured when first painted (-1: not yet).
    std::vector<double> m_drawn;
    // Each line's length in UTF-16 units, counted when it comes: new lines do not count the
    // window's megabyte lines again.
    std::vector<std::uint32_t> m_units;
    double m_widestDrawn = 0;
    QFont m_font;
    TextAdvances m_advances;
    LogWidths m_widths;
    std::optional<std::size_t> m_hovered;
    TextPick m_pick;
    EdgeScroll m_edge;
    std::unordered_map<std::size_t, Shaped> m_shaped;
};

} // namespace tollin
