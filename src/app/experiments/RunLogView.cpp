/*
 * Shows a run's log as unwrapped rows of one height in a scroll area: a fixed gutter with number
 * and clock, then the text, which can be picked with mouse or keys. New lines come in through
 * setLines or showLines; both take held() first and pass it to adopt, which carries widths,
 * glyphs, hover and pick to the rows' new places before the scroll bars are set again.
 * TextAdvances supplies the character widths for measuring, hit testing and pick rectangles, so
 * these agree with each other. m_drawn and m_units are indexed by row and must match m_lines in
 * length, while m_shaped is a cache that painting fills and trims.
 */
#include "RunLogView.h"

#include "Palette.h"
#include "Time.h"
#include "Typography.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tollin {

namespace {

// Stands before the number, after it and, on a line with a time, after the clock.
constexpr double gutterPadding = 12;
constexpr double trailingPadding = 20;
constexpr int tabSpaces = 8;
// An empty row is measured as one space.
const QString emptyText = QStringLiteral(" ");

QDateTime instant(double at, const QTimeZone& zone)
{
    // Floor, not a plain cast, so times before 1970 also go down to the earlier millisecond: -0.5
    // ms becomes -1, where a cast would give 0.
    const auto ms = static_cast<qint64>(std::floor(unixFromSince2001(at) * 1000));
    return QDateTime::fromMSecsSinceEpoch(ms, zone);
}

// The zone the row clocks and the local stamp keep for the life of the process.
const QTimeZone& firstZone()
{
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    return zone;
}

// "+01:00": the offset as the stamps end in.
QString offsetText(int seconds)
{
    // The sign is taken apart from the digits because the minutes come from the absolute value:
    // -12600 seconds gives 210 minutes and reads "-03:30".
    const QChar sign = seconds < 0 ? QChar('-') : QChar('+');
    const int minutes = std::abs(seconds) / 60;
    return QString("%1%2:%3")
        .arg(sign)
        .arg(minutes / 60, 2, 10, QChar('0'))
        .arg(minutes % 60, 2, 10, QChar('0'));
}

QString stamp(double at, const QTimeZone& zone)
{
    const QDateTime time = instant(at, zone);
    // The C locale keeps the day and month names in English whatever the user's settings.
    return QLocale::c().toString(time, QStringLiteral("ddd dd MMM yyyy HH:mm:ss.zzz ")) +
           offsetText(time.offsetFromUtc());
}

// Lines longer than this are not shaped whole: only the part in view is, frame by frame.
constexpr std::size_t shapedWhole = 4096;

// The glyphs of one unwrapped line, tabs at the stops the advances use; positions are from the
// line's top-left, so `ascent` tells where its baseline lies.
QList<QGlyphRun> shapeLine(QString text, const QFont& font, double tab, double* ascent)
{
    // A line separator in the program's text would end the layout's one line there, and what
    // follows it would not be drawn: it draws as the advances count it, a character of no width.
    text.replace(QChar::LineSeparator, QChar(0x200B));
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(tab);
    layout.setTextOption(option);
    layout.beginLayout();
    // With wrapping off, this one line takes the whole text, so no further line is asked for.
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    if (ascent)
        *ascent = line.ascent();
    return layout.glyphRuns();
}

// A line without a number gives an empty text, which leaves its place in the gutter blank.
QString digits(const RunLog::Line& line)
{
    return line.number ? QString::number(*line.number) : QString();
}

} // namespace

void SidewaysScroll::setX(double x)
{
    x = std::max(0.0, x);
    // Setting the same x again emits nothing, so a listener that writes the value straight back
    // does not start a loop.
    if (x == m_x)
        return;
    m_x = x;
    emit xChanged();
}

// The 128 ASCII widths are measured up front, so most log text needs only an array lookup. The
// table belongs to one font: another font needs a new object.
TextAdvances::TextAdvances(const QFont& font) : m_font(font)
{
    const QFontMetricsF metrics(font);
    for (int c = 0; c < 128; ++c)
        m_ascii[c] = metrics.horizontalAdvance(QChar(c));
    // Must follow the loop, since it reads the space's width: at 7 points a space, the stops lie
    // 56 points apart.
    m_tab = m_ascii[' '] * tabSpaces;
}

double TextAdvances::advance(char32_t character) const
{
    if (character < 128)
        return m_ascii[character];
    // Characters outside ASCII are measured on first use and remembered, even though the method is
    // const.
    if (auto found = m_other.constFind(character); found != m_other.constEnd())
        return *found;
    const double width =
        QFontMetricsF(m_font).horizontalAdvance(QString::fromUcs4(&character, 1));
    m_other.insert(character, width);
    return width;
}

double TextAdvances::width(const QString& text) const
{
    double x = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = text[i].unicode();
        if (c == '\t') {
            // A tab goes to the next stop strictly after x: with stops every 56 points, 50 moves
            // to 56, and 56 moves on to 112.
            x = (std::floor(x / m_tab) + 1) * m_tab;
            continue;
        }
        // A surrogate pair is one character with one advance; a surrogate without its partner is
        // measured by itself.
        if (QChar::isHighSurrogate(c) && i + 1 < size && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        }
        x += advance(c);
    }
    return x;
}

double TextAdvances::width(std::string_view text) const
{
    // The visitor never stops the walk, so it runs to the end of the text and returns the x
    // reached there.
    return walk(text, [](std::size_t, std::size_t, double, double) { return true; });
}

// Draws only the stretch of UTF-8 text between `left` and `right`, joining neighbouring characters
// into one drawText call. Tabs split the runs, so each piece starts at its measured place: at 7
// points a character, "ab", a tab and "cd" draw as "ab" at 0 and "cd" at 56.
void paintCode(QPainter& painter, const TextAdvances& advances, std::string_view text, double x,
               double baseline, double left, double right)
{
    std::size_t runFrom = 0, runTo = 0;
    double runX = 0;
    auto flush = [&] {
        if (runTo > runFrom)
            painter.drawText(QPointF(x + runX, baseline),
                             QString::fromUtf8(text.data() + runFrom, qsizetype(runTo - runFrom)));
        runFrom = runTo;
    };
    advances.walk(text, [&](std::size_t offset, std::size_t length, double from, double to) {
        // Ending the walk here spares the rest of a very long line; the flush after the walk still
        // draws what was collected.
        if (x + from > right)
            return false;
        if (x + to < left || text[offset] == '\t') {
            // Left of the view, or a tab's gap: the next run starts after it.
            flush();
            runFrom = runTo = offset + length;
            runX = to;
            return true;
        }
        // The run grows by whole characters, so the bytes handed to fromUtf8 never split a
        // sequence.
        runTo = offset + length;
        return true;
    });
    flush();
}

void fillInBands(QPainter& painter, const QRect& area, const QColor& colour)
{
    constexpr int band = 64;
    // The last band is cut to what is left: a height of 150 fills as 64, 64 and 22. QRect's bottom
    // is the last row inside it, hence the + 1.
    for (int y = area.top(); y <= area.bottom(); y += band)
        painter.fillRect(QRect(area.left(), y, area.width(), std::min(band, area.bottom() + 1 - y)),
                         colour);
}

double textWidth(const QString& text, const QFont& font)
{
    if (text.isEmpty())
        return 1;
    // Rounded up with one point to spare: 20.3 gives 22. Each call measures the whole ASCII table
    // again, so many texts in one font are cheaper through one TextAdvances.
    return std::ceil(TextAdvances(font).width(text)) + 1;
}

namespace {

// The row of the first line that has a number, and that number. The window of a log may begin
// with the latest state of a progress bar it begins inside, which has none.
std::optional<std::pair<std::size_t, std::int64_t>>
firstNumbered(const std::vector<RunLog::Line>& lines)
{
    for (std::size_t row = 0; row < lines.size(); ++row)
        if (lines[row].number)
            return std::pair{row, *lines[row].number};
    return std::nullopt;
}

std::uint32_t utf16Units(std::string_view text)
{
    // Every byte that does not continue a sequence is one unit, a four-byte sequence (outside
    // the BMP) is two.
    std::uint32_t units = 0;
    for (const char byte : text) {
        // Where char is signed, bytes from 0x80 up are negative and the test against 0xF0 would
        // never hold, hence the cast. A one-byte, a two-byte and a four-byte character together
        // count 1 + 1 + 2 = 4 units.
        const auto b = static_cast<unsigned char>(byte);
        units += (b & 0xC0) != 0x80;
        units += b >= 0xF0;
    }
    return units;
}

} // namespace

// Only the line with the most UTF-16 units is measured, which spares measuring each one. Tabs or
// wide glyphs can make a shorter line draw wider, so the result is an estimate of the widest row.
LogWidths LogWidths::measure(const std::vector<RunLog::Line>& lines, const QFont& font)
{
    const TextAdvances advances(font);
    const RunLog::Line* longest = nullptr;
    std::uint32_t longestUnits = 0;
    bool timed = false;
    for (const RunLog::Line& line : lines) {
        timed = timed || line.at.has_value();
        const std::uint32_t units = utf16Units(line.text);
        // The first line is taken even at zero units, and of equally long lines the first stays.
        if (!longest || units > longestUnits) {
            longest = &line;
            longestUnits = units;
        }
    }
    std::optional<double> advance;
    if (longest && !longest->text.empty())
        advance = advances.width(std::string_view(longest->text));
    // Numbers rise down the log, so the last line's number has the most digits; 0 stands in when
    // there is none.
    return of(advances, lines.empty() ? 0 : lines.back().number.value_or(0), timed, advance);
}

LogWidths LogWidths::of(const TextAdvances& advances, std::int64_t last, bool timed,
                        std::optional<double> longest)
{
    const auto width = [&](const QString& text) { return std::ceil(advances.width(text)) + 1; };
    LogWidths widths;
    const auto places = std::max<qsizetype>(2, QString::number(last).size());
    widths.number = width(QString(places, QChar('0')));
    if (timed)
        widths.time = width(QStringLiteral("00:00:00.000"));
    // With 7-point characters, last number 1234, times and a longest line of 700 points: number
    // 29, time 85, so 29 + 24 + 97 + 701 + 20 = 871.
    widths.row = widths.number + 2 * gutterPadding +
                 (widths.time > 0 ? widths.time + gutterPadding : 0) +
                 (longest ? std::ceil(*longest) + 1 : 1) + trailingPadding;
    return widths;
}

// Gives the zone's offset in seconds at `ms`, keeping the span between two transitions for which
// it holds. Times in the same span then need no further lookup in the zone's data.
int RowClock::offsetAt(std::int64_t ms)
{
    if (ms >= m_from && ms < m_until)
        return m_offset;
    // Zones with a half-hour offset change it on the half hour of UTC, and history holds
    // changes at any minute: the span runs from transition to transition.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    m_offset = m_zone.offsetFromUtc(time);
    // A zone without transitions keeps this unlimited span, so it is looked up once.
    m_from = std::numeric_limits<std::int64_t>::min();
    m_until = std::numeric_limits<std::int64_t>::max();
    if (m_zone.hasTransitions()) {
        // previousTransition looks strictly before its argument; the extra millisecond lets a
        // change falling exactly on `ms` count as the start of the span.
        const QTimeZone::OffsetData before = m_zone.previousTransition(time.addMSecs(1));
        const QTimeZone::OffsetData after = m_zone.nextTransition(time);
        if (before.atUtc.isValid())
            m_from = before.atUtc.toMSecsSinceEpoch();
        if (after.atUtc.isValid())
            m_until = after.atUtc.toMSecsSinceEpoch();
        // Whatever the zone's data say, the span holds the time it was looked up for.
        m_from = std::min(m_from, ms);
        m_until = std::max(m_until, ms + 1);
    }
    return m_offset;
}

QString RowClock::text(double at)
{
    const double unix = unixFromSince2001(at);
    const auto ms = static_cast<std::int64_t>(std::floor(unix * 1000));
    const std::int64_t offset = offsetAt(ms);
    const std::int64_t day = 86'400'000;
    // The remainder of a negative number is negative, so a day is added and the remainder taken
    // again: -1 ms at offset 0 becomes 86,399,999 and reads 23:59:59.999.
    const std::int64_t local = ((ms + offset * 1000) % day + day) % day;
    const auto two = [](std::int64_t n) { return QString("%1").arg(n, 2, 10, QChar('0')); };
    return two(local / 3'600'000) + ':' + two(local / 60'000 % 60) + ':' +
           two(local / 1000 % 60) + '.' + QString("%1").arg(local % 1000, 3, 10, QChar('0'));
}

QString rowClockText(double at)
{
    // One clock serves all calls, so its span carries over from row to row. A lookup may change
    // it, so calls must not run on several threads at once.
    static RowClock clock(firstZone());
    return clock.text(at);
}

QString clockText(double at)
{
    // The format leaves out the milliseconds without rounding: 12:00:00.999 reads 12:00:00.
    return QLocale::c().toString(instant(at, firstZone()), QStringLiteral("HH:mm:ss"));
}

QString timeHelp(double at)
{
    return timeHelp(at, QTimeZone::systemTimeZone(), firstZone());
}

QString timeHelp(double at, const QTimeZone& current, const QTimeZone& stamps)
{
    const QString local = stamp(at, stamps);
    // The offset is the one in force at `at`, not now: a zone with summer time may get one line
    // for a winter log and two for a summer one.
    if (current.offsetFromUtc(instant(at, QTimeZone::utc())) == 0)
        return QStringLiteral("UTC  ") + local;
    return QString::fromUtf8(current.id()) + QStringLiteral("  ") + local +
           QStringLiteral("\nUTC  ") + stamp(at, QTimeZone::utc());
}

// m_font must be set before m_advances, which measures it. The view opens at its end, and adopt
// and resizeEvent then keep it there until the user scrolls up.
RunLogView::RunLogView(SidewaysScroll* sideways, QWidget* parent)
    : QAbstractScrollArea(parent), m_sideways(sideways), m_font(monospacedFont(12)),
      m_advances(m_font), m_edge(this, [this](QPointF at) { return dragTo(at); })
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::ClickFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without tracking, moves arrive only while a button is held, and the hover tint would not
    // follow the pointer.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    // Every frame fills the whole view first: what lies under it need not be drawn.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(rowHeight);
    horizontalScrollBar()->setSingleStep(24);
    remeasure();
    updateScrollBars();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void RunLogView::setCodeFont(const QFont& font)
{
    if (font == m_font)
        return;
    m_font = font;
    m_advances = TextAdvances(font);
    // Widths and glyphs belong to the old font, and shaped() does not compare fonts, so both are
    // dropped. The unit counts in m_units do not depend on the font and stay.
    m_drawn.assign(m_lines->size(), -1);
    m_shaped.clear();
    m_widestDrawn = 0;
    remeasure();
    updateScrollBars();
    viewport()->update();
}

// When the view already shows m_owned, the move replaces the old lines before adopt runs. So adopt
// must work from `before` and the caches, never from the old texts.
void RunLogView::setLines(std::vector<RunLog::Line> lines)
{
    const Held before = held();
    m_owned = std::move(lines);
    adopt(&m_owned, before);
}

// Keeps a pointer, not a copy: `lines` must stay alive while the view shows it.
void RunLogView::showLines(const std::vector<RunLog::Line>& lines)
{
    const Held before = held();
    adopt(&lines, before);
    // Cleared only after adopt, since m_lines may have pointed at m_owned until then.
    m_owned.clear();
}

RunLogView::Held RunLogView::held() const
{
    // Lines held elsewhere may have changed in place already: what the view saw is recorded.
    return m_held;
}

// Switches to `lines` while keeping what the user sees and has picked. A view at its end stays at
// the end; otherwise the row at its top stays where it was, even if the window of lines has moved
// on.
void RunLogView::adopt(const std::vector<RunLog::Line>* lines, const Held& before)
{
    QScrollBar* bar = verticalScrollBar();
    // Read before anything changes the range, or a longer log would make a view at its end look
    // scrolled up.
    const bool bottom = isAtBottom();
    // The row at the top of the view and how far its top lies above the view's edge.
    std::optional<std::size_t> watched;
    double into = 0;
    if (!bottom && before.count > 0) {
        const double y = bar->value() - padding;
        watched = std::min<std::size_t>(before.count - 1,
                                        std::size_t(std::max(0.0, y) / rowHeight));
        // With rows of 20 and padding of 10, a bar at 75 gives y 65, row 3, and 75 - 70 = 5 points
        // of that row above the edge.
        into = bar->value() - (padding + double(*watched) * rowHeight);
    }
    // How far the held window moved: the numbers of the lines say so, which run on one by one
    // from the first line that has one; without numbers the window is taken to have stayed.
    std::ptrdiff_t shift = 0;
    const auto first = firstNumbered(*lines);
    if (before.first && first)
        shift = std::ptrdiff_t(*before.first - first->second) +
                (std::ptrdiff_t(first->first) - std::ptrdiff_t(before.firstRow));
    auto moved = [&](std::optional<std::size_t> row) -> std::optional<std::size_t> {
        if (!row)
            return row;
        const std::ptrdiff_t at = std::ptrdiff_t(*row) + shift;
        if (at < 0 || at >= std::ptrdiff_t(lines->size()))
            return std::nullopt;
        return std::size_t(at);
    };

    // A line keeps its number and its text, but the newest may still have been growing.
    constexpr std::uint32_t uncounted = std::numeric_limits<std::uint32_t>::max();
    std::vector<double> drawn(lines->size(), -1);
    std::vector<std::uint32_t> units(lines->size(), uncounted);
    // The last row held is left out because its text may have grown; it is measured and counted
    // afresh.
    for (std::size_t row = 0; row + 1 < std::min(before.count, m_drawn.size()); ++row)
        if (auto to = moved(row)) {
            drawn[*to] = m_drawn[row];
            units[*to] = m_units[row];
        }
    for (std::size_t row = 0; row < units.size(); ++row)
        if (units[row] == uncounted)
            units[row] = utf16Units((*lines)[row].text);
    std::unordered_map<std::size_t, Shaped> shaped;
    // Here the last row is carried over too, since shaped() compares the content before it uses
    // kept glyphs.
    for (auto& [row, glyphs] : m_shaped)
        if (auto to = moved(row))
            shaped.emplace(*to, std::move(glyphs));
    m_shaped = std::move(shaped);
    m_hovered = moved(m_hovered);
    m_pick.remap([&](std::size_t row) { return moved(row); });

    m_lines = lines;
    m_held = {first ? std::optional(first->second) : std::nullopt, first ? first->first : 0,
              m_lines->size()};
    m_drawn = std::move(drawn);
    m_units = std::move(units);
    // Needs the new lines, widths and counts in place, as it indexes them together. It must also
    // come before the loop below, whose gutterWidth reads m_widths.
    remeasure();
    // Only the rows held now may widen the content: one that left must not leave its width
    // behind for the rows of a shorter window or of another run.
    m_widestDrawn = 0;
    for (std::size_t row = 0; row < m_drawn.size(); ++row)
        if (m_drawn[row] >= 0)
            m_widestDrawn = std::max(m_widestDrawn,
                                     gutterWidth((*m_lines)[row]) + m_drawn[row] + trailingPadding);
    // The range must be set before the value, because a scroll bar clamps its value to the range
    // it has.
    updateScrollBars();
    if (bottom) {
        bar->setValue(bar->maximum());
    } else if (watched) {
        // If the watched row has left the window, the view goes to the oldest row held.
        const std::ptrdiff_t row = std::max<std::ptrdiff_t>(0, std::ptrdiff_t(*watched) + shift);
        bar->setValue(int(std::lround(padding + double(row) * rowHeight + into)));
    }
    viewport()->update();
}

// The widths as `LogWidths::measure` gives them, from the counted lengths and the advances
// already known: the longest line is measured only when it is another one.
void RunLogView::remeasure()
{
    const std::vector<RunLog::Line>& lines = *m_lines;
    std::size_t longest = 0;
    bool timed = false;
    for (std::size_t row = 0; row < lines.size(); ++row) {
        timed = timed || lines[row].at.has_value();
        // Strictly greater, so of equally long lines the first is measured, as in
        // LogWidths::measure.
        if (m_units[row] > m_units[longest])
            longest = row;
    }
    std::optional<double> advance;
    if (!lines.empty() && !lines[longest].text.empty())
        advance = drawnWidth(longest);
    m_widths = LogWidths::of(m_advances, lines.empty() ? 0 : lines.back().number.value_or(0),
                             timed, advance);
}

double RunLogView::contentWidth() const
{
    // Never narrower than the view; beyond that, the estimate from the longest line or the widest
    // row drawn so far, whichever is more.
    return std::max({double(viewport()->width()), m_widths.row, m_widestDrawn});
}

double RunLogView::contentHeight() const
{
    // An empty log counts as one row, which holds the "Nothing yet." text.
    const std::size_t rows = std::max<std::size_t>(1, m_lines->size());
    return 2 * padding + double(rows) * rowHeight;
}

bool RunLogView::isAtBottom() const
{
    // Also true when all rows fit, as the maximum is then 0, so a short log follows its end once
    // it outgrows the view.
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

double RunLogView::rowTop(std::size_t row) const
{
    // A short log sits at the bottom of the view.
    const double slack = std::max(0.0, viewport()->height() - contentHeight());
    return slack + padding + double(row) * rowHeight - verticalScrollBar()->value();
}

std::optional<std::size_t> RunLogView::rowAt(QPoint point) const
{
    if (m_lines->empty())
        return std::nullopt;
    const double y = point.y() - rowTop(0);
    // Tested before the conversion below, since a negative value has no place in an unsigned row.
    if (y < 0)
        return std::nullopt;
    const auto row = std::size_t(y / rowHeight);
    if (row >= m_lines->size())
        return std::nullopt;
    return row;
}

double RunLogView::gutterWidth(const RunLog::Line& line) const
{
    // Differs by line: one without a time has no clock column and its text starts further left.
    // Painting and hit testing must use the same line's gutter.
    return gutterPadding + m_widths.number + gutterPadding +
           (line.at && m_widths.time > 0 ? m_widths.time + gutterPadding : 0);
}

void RunLogView::updateScrollBars()
{
    const QSize view = viewport()->size();
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(contentHeight())) - view.height()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setRange(0,
                                    std::max(0, int(std::ceil(contentWidth())) - view.width()));
}

void RunLogView::resizeEvent(QResizeEvent* event)
{
    // Asked before the ranges change, for the same reason as in adopt.
    const bool bottom = isAtBottom();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    if (bottom)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void RunLogView::scrollContentsBy(int, int)
{
    // Passes the sideways position on to whatever shares it; this view does not listen for changes
    // made there.
    if (m_sideways)
        m_sideways->setX(horizontalScrollBar()->value());
    viewport()->update();
}

double RunLogView::drawnWidth(std::size_t row)
{
    double& width = m_drawn[row];
    // A negative width means not measured yet, so a row is measured once and then read from
    // m_drawn.
    if (width < 0) {
        const std::string& text = (*m_lines)[row].text;
        width = text.empty() ? m_advances.width(emptyText)
                             : m_advances.width(std::string_view(text));
    }
    return width;
}

// Gives the row's glyphs, shaping them again only when the content differs from what was kept. The
// reference holds until the entry is erased, so painting calls forgetShapedAway only after its
// loop.
const RunLogView::Shaped& RunLogView::shaped(std::size_t row)
{
    const RunLog::Line& line = (*m_lines)[row];
    Shaped& kept = m_shaped[row];
    const bool whole = line.text.size() <= shapedWhole;
    // Lines over the limit keep no text glyphs, only those of the gutter, so their text needs no
    // hash.
    const std::size_t hash = whole ? qHash(QByteArrayView(line.text)) : 0;
    if (kept.filled && kept.whole == whole && kept.number == line.number && kept.at == line.at &&
        kept.bytes == line.text.size() && kept.hash == hash)
        return kept;
    kept = Shaped{};
    kept.filled = true;
    kept.bytes = line.text.size();
    kept.hash = hash;
    kept.number = line.number;
    kept.at = line.at;
    kept.whole = whole;
    if (whole) {
        kept.glyphs = shapeLine(QString::fromStdString(line.text), m_font, m_advances.tabStop(),
                                &kept.ascent);
    }
    const QString number = digits(line);
    kept.numberGlyphs = shapeLine(number, m_font, m_advances.tabStop(), nullptr);
    kept.numberWidth = m_advances.width(number);
    if (line.at)
        kept.clockGlyphs =
            shapeLine(rowClockText(*line.at), m_font, m_advances.tabStop(), nullptr);
    return kept;
}

void RunLogView::forgetShapedAway(std::size_t begin, std::size_t end)
{
    // Only the rows in view and a few beside them are kept: a scroll shapes the rows it brings.
    constexpr std::size_t beside = 4;
    // The slack avoids a sweep at each paint. For rows 10 up to but not including 30, up to 28
    // entries are left alone; a sweep keeps rows 6 to 33.
    if (m_shaped.size() <= end - begin + 2 * beside)
        return;
    for (auto kept = m_shaped.begin(); kept != m_shaped.end();)
        if (kept->first + beside < begin || kept->first >= end + beside)
            kept = m_shaped.erase(kept);
        else
            ++kept;
}

void RunLogView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QRect view = viewport()->rect();
    fillInBands(painter, view, Palette::surface());
    painter.setFont(m_font);
    const QFontMetricsF metrics(m_font);
    const double sideways = horizontalScrollBar()->value();

    if (m_lines->empty()) {
        painter.setFont(systemFont(12));
        painter.setPen(Palette::faint());
        const QRectF row(20 - sideways, rowTop(0), view.width(), rowHeight);
        painter.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Nothing yet."));
        return;
    }

    // The number of whole rows above the view's edge; a short log has its first row below that
    // edge, which gives 0.
    const double first = std::max(0.0, std::floor(-rowTop(0) / rowHeight));
    const auto begin = std::size_t(first);
    // Centres the font's height in the row: for a row of 20, height 16 and ascent 12, the baseline
    // is 2 + 12 = 14 below its top.
    const double baseline = (rowHeight - metrics.height()) / 2 + metrics.ascent();
    QColor tint = Palette::ink();
    tint.setAlphaF(0.05f);
    QColor picked = palette().color(QPalette::Highlight);
    picked.setAlphaF(0.25f);
    double widest = m_widestDrawn;

    // Each row is painted in layers: hover tint, pick, text, then the opaque gutter over any text
    // scrolled under it.
    for (std::size_t row = begin; row < m_lines->size(); ++row) {
        const double top = rowTop(row);
        if (top >= view.height())
            break;
        const RunLog::Line& line = (*m_lines)[row];
        const double gutter = gutterWidth(line);
        const QRectF band(0, top, view.width(), rowHeight);
        if (m_hovered == row)
            painter.fillRect(band, tint);
        const double textX = gutter - sideways;
        const double width = drawnWidth(row);
        widest = std::max(widest, gutter + width + trailingPadding);
        if (const auto span = m_pick.span(row, line.text.size())) {
            // A pick running on into the next line shows its line break as a space.
            const double left = offsetX(row, span->from);
            const double right = offsetX(row, span->to) +
                                 (span->throughEnd ? m_advances.advance(' ') : 0);
            if (right > left)
                painter.fillRect(QRectF(textX + left, top, right - left, rowHeight), picked);
        }
        const Shaped& glyphs = shaped(row);
        painter.setPen(Palette::ink());
        if (glyphs.whole) {
            for (const QGlyphRun& run : glyphs.glyphs)
                painter.drawGlyphRun(QPointF(textX, top + baseline - glyphs.ascent), run);
        } else {
            // A long line is drawn straight from its bytes, only between the gutter's end and the
            // view's right edge.
            paintCode(painter, m_advances, line.text, textX, top + baseline, gutter,
                      view.width());
        }

        // The gutter stays at the view's left edge, over the text passing under it.
        const QRectF gutterRect(0, top, gutter, rowHeight);
        painter.fillRect(gutterRect, Palette::surface());
        // The gutter's fill has covered the band's tint, so it is laid on once more.
        if (m_hovered == row)
            painter.fillRect(gutterRect, tint);
        // Drawn at points, not in laid-out rectangles: the numbers' widths are known.
        painter.setPen(Palette::faint());
        const double digitsTop = top + baseline - metrics.ascent();
        // Aligns the number to the right of its column; the 1 is the spare point that
        // LogWidths::of adds.
        const double numberX = gutterPadding + m_widths.number - 1 - glyphs.numberWidth;
        for (const QGlyphRun& run : glyphs.numberGlyphs)
            painter.drawGlyphRun(QPointF(numberX, digitsTop), run);
        if (line.at && m_widths.time > 0)
            for (const QGlyphRun& run : glyphs.clockGlyphs)
                painter.drawGlyphRun(QPointF(2 * gutterPadding + m_widths.number, digitsTop),
                                     run);
        // The dividing line appears only once text is scrolled under the gutter.
        if (sideways > 0)
            painter.fillRect(QRectF(gutter - 1, top, 1, rowHeight), Palette::line());
    }
    forgetShapedAway(begin, std::min(m_lines->size(),
                                     begin + std::size_t(view.height() / rowHeight) + 2));
    // A row drawn wider than the measure (tabs, wide glyphs) widens the content so its end can
    // be reached; never inside the paint, which the range change would start again.
    if (widest > m_widestDrawn) {
        m_widestDrawn = widest;
        // Having the view as context drops the call if the view is destroyed before the event loop
        // gets to it.
        QTimer::singleShot(0, this, [this] { updateScrollBars(); });
    }
}

void RunLogView::setHovered(std::optional<std::size_t> row)
{
    // Moves within one row end here and cause no repaint.
    if (row == m_hovered)
        return;
    m_hovered = row;
    viewport()->update();
}

bool RunLogView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        const auto* help = static_cast<QHelpEvent*>(event);
        const std::optional<std::size_t> row = rowAt(help->pos());
        // The clock column's left edge. The sideways position plays no part, since the gutter does
        // not scroll.
        const double left = 2 * gutterPadding + m_widths.number;
        if (row && (*m_lines)[*row].at && help->pos().x() >= left &&
            help->pos().x() < left + m_widths.time) {
            QToolTip::showText(help->globalPos(), timeHelp(*(*m_lines)[*row].at), viewport());
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    case QEvent::Leave:
        setHovered(std::nullopt);
        break;
    case QEvent::MouseMove:
        setHovered(rowAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
        break;
    default:
        break;
    }
    // Moves go on to the base class after the hover is set; mouseMoveEvent, and with it dragging,
    // depends on that.
    return QAbstractScrollArea::viewportEvent(event);
}

// Finds the row and byte offset under a point. Unclamped, for presses, it gives nothing outside
// the rows or over the gutter; clamped, for drags, a point above or below the rows gives the start
// or end of the log.
std::optional<TextSpot> RunLogView::spotAt(QPointF point, bool clamped) const
{
    if (m_lines->empty())
        return std::nullopt;
    const double y = point.y() - rowTop(0);
    std::size_t row = 0;
    if (!clamped) {
        const std::optional<std::size_t> under = rowAt(point.toPoint());
        if (!under || point.x() < gutterWidth((*m_lines)[*under]))
            return std::nullopt;
        row = *under;
    } else if (y < 0) {
        return TextSpot{0, 0};
    } else if (y >= double(m_lines->size()) * rowHeight) {
        return TextSpot{m_lines->size() - 1, m_lines->back().text.size()};
    } else {
        row = std::size_t(y / rowHeight);
    }
    const RunLog::Line& line = (*m_lines)[row];
    // Turns a place in the view into one in the text: 100 from the left with a gutter of 60 and a
    // scroll of 30 is 70 into the line.
    const double x = point.x() - gutterWidth(line) + horizontalScrollBar()->value();
    return TextSpot{row, offsetAt(m_advances, line.text, x)};
}

double RunLogView::offsetX(std::size_t row, std::size_t offset)
{
    const std::string& text = (*m_lines)[row].text;
    if (offset == 0 || text.empty())
        return 0;
    if (offset >= text.size())
        return drawnWidth(row);
    // Measured from the start of the line, because a tab's width depends on what comes before it.
    return m_advances.width(std::string_view(text).substr(0, offset));
}

void RunLogView::mousePressEvent(QMouseEvent* event)
{
    // Ends any edge scrolling left from an earlier drag before a new pick begins.
    m_edge.stop();
    // The numbers are not text to pick: a press there picks nothing.
    if (m_pick.press(event->button(), event->modifiers(), spotAt(event->position(), false)))
        viewport()->update();
}

void RunLogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pick.isDragging() || !(event->buttons() & Qt::LeftButton))
        return;
    dragTo(event->position());
    // Held past the top or bottom edge, the view scrolls on and the pick follows.
    m_edge.follow(event->position());
}

bool RunLogView::dragTo(QPointF at)
{
    if (m_pick.drag(Qt::LeftButton, spotAt(at, true)))
        viewport()->update();
    // Tells m_edge, which calls this while it scrolls, whether the drag is still going on.
    return m_pick.isDragging();
}

void RunLogView::mouseReleaseEvent(QMouseEvent* event)
{
    m_pick.release(event->button());
    if (!m_pick.isDragging())
        m_edge.stop();
}

void RunLogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const std::optional<TextSpot> spot = spotAt(event->position(), false);
    if (event->button() != Qt::LeftButton || !spot)
        return;
    const RunLog::Line& line = (*m_lines)[spot->row];
    const std::string& text = line.text;
    // The same reckoning as in spotAt, repeated because characterAt needs the x itself rather than
    // an offset.
    const double x =
        event->position().x() - gutterWidth(line) + horizontalScrollBar()->value();
    m_pick.pickWord(spot->row, text, characterAt(m_advances, text, x));
    viewport()->update();
}

const std::string* RunLogView::textOf(std::size_t row) const
{
    // Points into the held lines, so it must not be kept past the next change of them.
    return &(*m_lines)[row].text;
}

QString RunLogView::selectedText() const
{
    return m_pick.text([this](std::size_t row) { return textOf(row); });
}

void RunLogView::keyPressEvent(QKeyEvent* event)
{
    if (m_pick.key(*event, m_lines->size(), [this](std::size_t row) { return textOf(row); })) {
        viewport()->update();
        return;
    }
    // Keys the pick does not use go to the scroll area, which scrolls on arrow and page keys.
    QAbstractScrollArea::keyPressEvent(event);
}

void RunLogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    // Colours are looked up at each paint and the kept glyphs hold none, so a repaint is enough.
    if (event->type() == QEvent::PaletteChange)
        viewport()->update();
}

} // namespace tollin
