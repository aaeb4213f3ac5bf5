#pragma once

#include "RunLog.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QTimeZone>

#include <array>
#include <optional>
#include <string_view>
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

private:
    QFont m_font;
    std::array<double, 128> m_ascii{};
    mutable QHash<char32_t, double> m_other;
    double m_tab = 0;
};

// The column widths shared by the rows of one log list, in pixels.
struct LogWidths {
    double number = 0; // the line-number column
    double time = 0;   // the time column; 0 when no line has a start time
    double row = 0;    // gutter, the longest text (by UTF-16 length) and its trailing padding

    static LogWidths measure(const std::vector<RunLog::Line>& lines, const QFont& font);
    bool operator==(const LogWidths&) const = default;
};

// The width of a text in a font, rounded up to a whole pixel, plus 1; an empty text measures 1.
double textWidth(const QString& text, const QFont& font);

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

    // The content's width: the larger of the measured row, the widest row painted so far and
    // the visible width.
    double contentWidth() const;
    double contentHeight() const;
    bool isAtBottom() const;
    // The row at a point of the viewport, none between rows or in the paddings.
    std::optional<std::size_t> rowAt(QPoint point) const;
    // Where a row's text begins in content coordinates, and the gutter's width for that row.
    double gutterWidth(const RunLog::Line& line) const;
    std::optional<std::size_t> hoveredRow() const { return m_hovered; }
    // The lines picked by a drag over their texts, oldest first, as Ctrl+C copies them.
    QString selectedText() const;
    // The pixel y of a row's top in the viewport.
    double rowTop(std::size_t row) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What the view held before new lines came: the first line's number and the count.
    struct Held {
        std::optional<std::int64_t> first;
        std::size_t count = 0;
    };
    Held held() const;
    void adopt(const std::vector<RunLog::Line>* lines, const Held& before);
    void updateScrollBars();
    double drawnWidth(std::size_t row);
    QString visiblePart(const std::string& text, double right) const;
    void paintText(QPainter& painter, const QString& text, double x, double y, double right);
    void setHovered(std::optional<std::size_t> row);

    QPointer<SidewaysScroll> m_sideways;
    std::vector<RunLog::Line> m_owned;
    const std::vector<RunLog::Line>* m_lines = &m_owned;
    Held m_held;
    // The advance of each line as drawn, measured when first painted (-1: not yet).
    std::vector<float> m_drawn;
    double m_widestDrawn = 0;
    QFont m_font;
    TextAdvances m_advances;
    LogWidths m_widths;
    std::optional<std::size_t> m_hovered;
    std::optional<std::size_t> m_anchor; // where the selecting drag began
    std::optional<std::size_t> m_cursor; // where it is now
};

} // namespace tollin
