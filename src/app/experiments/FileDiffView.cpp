/*
 * Paints a set of changed files as one scrolling list of headings, notes, hunks and lines, and
 * lets text be picked from it. setChanges() copies the changes and rebuild() flattens them into
 * DiffIndex rows, each with a top, a height and indices back into m_changes. Painting, hit
 * testing, picking and the accessible rows then go through that index, so it must be rebuilt
 * whenever m_changes is replaced. Positions in the content become viewport positions by
 * subtracting the scroll bars' values. Picking works on row numbers and byte offsets,
 * accessibility on m_heard, which leaves out the rules.
 */
#include "FileDiffView.h"

#include "Palette.h"
#include "Typography.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <tuple>

namespace tollin {

namespace {

const QChar minus(0x2212);
constexpr double lineLead = 12;
constexpr double columnGap = 12;
constexpr double markerWidth = 8;
constexpr double markerGap = 6;
constexpr double trailing = 20;
constexpr double headingPadding = 16;

QFont noteFont()
{
    return systemFont(12);
}

double noteHeight()
{
    // The text is centred in the row, so the 24 extra pixels leave about 12 above and 12 below it.
    return std::ceil(QFontMetricsF(noteFont()).height()) + 24;
}

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

// Draws the pieces one after another from x on a baseline; returns where they end.
double drawPieces(QPainter& painter, const QFontMetricsF& metrics, double x, double baseline,
                  const std::vector<std::pair<QString, QColor>>& pieces, double gap)
{
    bool first = true;
    for (const auto& [text, colour] : pieces) {
        // An empty piece takes neither room nor gap, so a lone removed count starts where an added
        // one would.
        if (text.isEmpty())
            continue;
        if (!first)
            x += gap;
        first = false;
        painter.setPen(colour);
        painter.drawText(QPointF(x, baseline), text);
        x += metrics.horizontalAdvance(text);
    }
    return x;
}

QString fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

// Between a moved file's old and new path: two spaces, a rightwards arrow, two spaces.
constexpr std::string_view pathArrow = "  \u2192  ";

// A heading's added and removed counts, each only when above zero.
std::vector<std::pair<QString, QColor>> headingCounts(const Changes::File& file)
{
    // Both pieces are returned even when empty, so each caller has to pass over the empty ones
    // itself or leave that to drawPieces().
    QString added, removed;
    if (file.added.value_or(0) > 0)
        added = "+" + QString::number(*file.added);
    if (file.removed.value_or(0) > 0)
        removed = minus + QString::number(*file.removed);
    return {{added, Palette::live()}, {removed, Palette::failed()}};
}

constexpr double countsGap = 6;

} // namespace

// Lays the rows end to end, each top being the sum of the heights before it, which keeps the tops
// in order for the binary search in rowAt(). The note height is passed in because it depends on a
// font, while the other heights are constants.
DiffIndex::DiffIndex(const Changes& changes, double note)
{
    using Kind = Row::Kind;
    // Counted first so the rows are allocated once.
    std::size_t count = 0;
    for (const Changes::File& file : changes.files) {
        // A heading, two rules and at most one note. A file with one hunk of three lines reserves
        // 4 + 1 + 3 = 8 rows and uses 7, as it has no note.
        count += 4;
        for (const Changes::Hunk& hunk : file.hunks)
            count += 1 + hunk.lines.size();
    }
    m_rows.reserve(count);
    m_fileTops.reserve(changes.files.size());
    double top = 0;
    auto add = [&](Kind kind, int file, int hunk, int line, double height) {
        m_rows.push_back({kind, file, hunk, line, top, height});
        top += height;
    };
    for (std::size_t f = 0; f < changes.files.size(); ++f) {
        const Changes::File& file = changes.files[f];
        const int fi = int(f);
        m_fileTops.push_back(top);
        add(Kind::heading, fi, -1, -1, headingHeight);
        add(Kind::rule, fi, -1, -1, 1);
        // A file gets a note or hunks, not both: diffNote() is empty just when lines are shown and
        // there are hunks to show.
        if (diffNote(file))
            add(Kind::note, fi, -1, -1, note);
        if (file.shown == Changes::File::Shown::lines)
            for (std::size_t h = 0; h < file.hunks.size(); ++h) {
                add(Kind::hunk, fi, int(h), -1, hunkHeight);
                for (std::size_t l = 0; l < file.hunks[h].lines.size(); ++l)
                    add(Kind::line, fi, int(h), int(l), lineHeight);
            }
        add(Kind::rule, fi, -1, -1, 1);
    }
    m_height = top;
}

std::size_t DiffIndex::rowAt(double y) const
{
    // Finds the first row that starts below y and steps one back. With tops 0, 30 and 31, y = 30
    // gives row 1 and y = 30.5 also gives row 1. Past the end it gives the last row, and with no
    // rows it gives 0, so callers check the height and emptiness themselves.
    const auto found = std::upper_bound(m_rows.begin(), m_rows.end(), y,
                                        [](double at, const Row& row) { return at < row.top; });
    return found == m_rows.begin() ? 0 : std::size_t(found - m_rows.begin() - 1);
}

double diffGutter(const Changes& changes, const QFont& font)
{
    // One width serves both number columns in all files, so the code text starts at the same x
    // throughout.
    std::int64_t largest = 0;
    for (const auto& file : changes.files)
        for (const auto& hunk : file.hunks)
            for (const auto& line : hunk.lines)
                largest = std::max({largest, line.old.value_or(0), line.new_.value_or(0)});
    // At least two digits wide: a largest number of 7 measures "00", and 1204 measures "0000".
    // Zeros can stand for any digits because the code font is monospaced.
    const auto places = std::max<qsizetype>(2, QString::number(largest).size());
    return textWidth(QString(places, QChar('0')), font);
}

QString kindLetter(Changes::Kind kind)
{
    switch (kind) {
    case Changes::Kind::added: return QStringLiteral("A");
    case Changes::Kind::deleted: return QStringLiteral("D");
    case Changes::Kind::modified: return QStringLiteral("M");
    case Changes::Kind::renamed: return QStringLiteral("R");
    case Changes::Kind::copied: return QStringLiteral("C");
    }
    return {};
}

QString kindWord(Changes::Kind kind)
{
    // Converted with an explicit size, since the text is taken as data and length and need not end
    // in a null.
    QString word = QString::fromUtf8(kindText(kind).data(), qsizetype(kindText(kind).size()));
    if (!word.isEmpty())
        word[0] = word[0].toUpper();
    return word;
}

// Says why a file has no lines below its heading, or nothing when it has some. The index, the
// painting and the accessible text all ask here, so they agree on which files have a note.
std::optional<QString> diffNote(const Changes::File& file)
{
    switch (file.shown) {
    case Changes::File::Shown::lines:
        if (!file.hunks.empty())
            return std::nullopt;
        return file.kind == Changes::Kind::renamed ? QStringLiteral("Moved, unchanged.")
                                                   : QStringLiteral("No lines changed.");
    case Changes::File::Shown::binary: return QStringLiteral("Binary file, not shown.");
    case Changes::File::Shown::tooLarge:
        // A file above the byte limit is left out unread: git counted no lines of it.
        if (!file.added)
            return QStringLiteral("Too large to show here.");
        // A missing removed count is taken as 0. With 1200 added and 34 removed the sum is 1234,
        // grouped as the default locale does, such as "1,234".
        return QLocale().toString(qlonglong(file.added.value_or(0) + file.removed.value_or(0))) +
               QStringLiteral(" lines changed, ") + QStringLiteral("too many to show here.");
    }
    return std::nullopt;
}

QFont diffHeadingFont()
{
    QFont font = monospacedFont(12);
    font.setWeight(QFont::Medium);
    return font;
}

// Gives the starts without the line counts: an old start of 12 and a new start of 14 read "@@ −12
// +14 @@".
QString hunkHeadingText(const Changes::Hunk& hunk)
{
    return QStringLiteral("@@ ") + minus + QString::number(hunk.oldStart) + " +" +
           QString::number(hunk.newStart) + " @@";
}

// m_edge calls dragTo() with a viewport point, the same path a mouse move takes, so a pick grows
// in one way whether the mouse or the view moves.
FileDiffView::FileDiffView(QWidget* parent)
    : QAbstractScrollArea(parent), m_font(monospacedFont(12)), m_advances(m_font),
      m_headingAdvances(diffHeadingFont()), m_edge(this, [this](QPointF at) { return dragTo(at); })
{
    PaintedListAccessible::install(staticMetaObject.className());
    setFrameShape(QFrame::NoFrame);
    // A click has to bring focus here, or keyPressEvent() would not get the keys that act on the
    // pick.
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setAutoFillBackground(false);
    // Every frame fills the whole view first: what lies under it need not be drawn.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(int(DiffIndex::lineHeight));
    horizontalScrollBar()->setSingleStep(24);
}

void FileDiffView::setChanges(const Changes& changes)
{
    m_changes = changes;
    // A pick names rows by number, and those numbers mean nothing in another set of changes.
    m_pick.clear();
    rebuild();
}

// The pick is kept: a new font changes widths but neither the rows nor their numbers. Headings
// stay in their own font, and line rows keep their constant height.
void FileDiffView::setCodeFont(const QFont& font)
{
    if (font == m_font)
        return;
    m_font = font;
    m_advances = TextAdvances(font);
    rebuild();
}

// Derives everything that follows from m_changes and m_font. The gutter must be set before
// textLeft() is used, and the heading texts before the widths are measured.
void FileDiffView::rebuild()
{
    m_index = DiffIndex(m_changes, noteHeight());
    // Filled in rising order, which accessibleRowAt() relies on for its search. For the rows
    // heading, rule, hunk, line, rule it becomes 0, 2, 3.
    m_heard.clear();
    for (std::size_t row = 0; row < m_index.rows().size(); ++row)
        if (m_index.rows()[row].kind != DiffIndex::Row::Kind::rule)
            m_heard.push_back(row);
    forgetAccessibleRows();
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&changed);
    }
    m_gutter = diffGutter(m_changes, m_font);
    m_headingTexts.clear();
    m_headingTexts.reserve(m_changes.files.size());
    for (const auto& file : m_changes.files) {
        // The replacement below swaps single bytes, so the length stays the same and paintEvent()
        // can still split this text by the sizes of the old path and the arrow.
        std::string text =
            file.oldPath ? *file.oldPath + std::string(pathArrow) + file.path : file.path;
        // A name with a line break in it stays on the heading's one line, the break a space:
        // drawn as it is, it would run the two parts of the name together.
        std::replace_if(
            text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        m_headingTexts.push_back(std::move(text));
    }
    // The column scrolls sideways as far as the widest line or heading; measured once per set
    // of changes.
    const double textX = textLeft();
    const QFontMetricsF headingMetrics(diffHeadingFont());
    m_widest = 0;
    for (std::size_t f = 0; f < m_changes.files.size(); ++f) {
        const Changes::File& file = m_changes.files[f];
        double heading = headingTextLeft(file) + m_headingAdvances.width(m_headingTexts[f]);
        bool first = true;
        for (const auto& [text, colour] : headingCounts(file))
            if (!text.isEmpty()) {
                // The gaps match those in paintEvent(): 10 between the path and the first count
                // shown, countsGap before a second one. If they differed, the end of a long
                // heading could not be scrolled into view.
                heading += (first ? 10 : countsGap) + headingMetrics.horizontalAdvance(text);
                first = false;
            }
        m_widest = std::max(m_widest, heading + headingPadding);
        for (const auto& hunk : file.hunks) {
            // The 36 is lineLead plus two column gaps, 12 + 24, so a hunk heading starts where the
            // markers of the lines stand.
            m_widest = std::max(m_widest, 2 * m_gutter + 36 +
                                              m_advances.width(hunkHeadingText(hunk)) +
                                              columnGap + m_advances.width(hunk.heading) +
                                              trailing);
            for (const auto& line : hunk.lines)
                m_widest = std::max(m_widest, textX + m_advances.width(line.text) + trailing);
        }
    }
    updateScrollBars();
    viewport()->update();
}

double FileDiffView::headingTextLeft(const Changes::File& file) const
{
    return headingPadding + m_headingAdvances.width(kindLetter(file.kind)) + 10;
}

// Room for the lead, two number columns with their gaps, and the marker. With a gutter of 14 this
// is 12 + 28 + 24 + 8 + 6 = 78.
double FileDiffView::textLeft() const
{
    return lineLead + 2 * m_gutter + 2 * columnGap + markerWidth + markerGap;
}

double FileDiffView::contentWidth() const
{
    // At least the viewport's width, so that row bands reach its right edge. The widest row is
    // rounded up, so the conversion to int for the scroll range cuts nothing off.
    return std::max(double(viewport()->width()), std::ceil(m_widest));
}

void FileDiffView::updateScrollBars()
{
    const QSize view = viewport()->size();
    verticalScrollBar()->setPageStep(view.height());
    // Leaves 14 pixels free under the last row. Content 1000 high in a view of 400 scrolls from 0
    // to 614; content that fits gives a range of 0, not a negative one.
    verticalScrollBar()->setRange(
        0, std::max(0, int(std::ceil(m_index.height() + 14)) - view.height()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setRange(0, std::max(0, int(contentWidth()) - view.width()));
}

void FileDiffView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The page steps and ranges depend on the viewport's size, but the rows do not, so the index
    // is left alone.
    updateScrollBars();
}

void FileDiffView::scrollContentsBy(int, int)
{
    // The offsets are read from the scroll bars at each paint, so a scroll just needs a repaint.
    viewport()->update();
}

// Looks for the file's current path, not its old one, and takes the first match. An unknown path
// leaves the view as it is, and a file near the end stops at the bar's maximum, short of the top.
void FileDiffView::scrollToFile(const std::string& path)
{
    for (std::size_t f = 0; f < m_changes.files.size(); ++f)
        if (m_changes.files[f].path == path) {
            verticalScrollBar()->setValue(int(std::lround(m_index.fileTop(f))));
            horizontalScrollBar()->setValue(0);
            return;
        }
}

void FileDiffView::paintEvent(QPaintEvent*)
{
    using Kind = DiffIndex::Row::Kind;
    QPainter painter(viewport());
    const QRect view = viewport()->rect();
    fillInBands(painter, view, Palette::surface());
    const double dx = -horizontalScrollBar()->value();
    // Added to content positions to get viewport ones; -dy is thus the content position at the
    // view's top edge.
    const double dy = -verticalScrollBar()->value();
    const double width = contentWidth();
    const QFontMetricsF code(m_font);
    const QFont heading = diffHeadingFont();
    const QFontMetricsF headingMetrics(heading);
    const double g = m_gutter;
    const double markerX = lineLead + 2 * g + 2 * columnGap;
    QColor picked = palette().color(QPalette::Highlight);
    picked.setAlphaF(0.25f);
    // A row's picked part under its text drawn from x; a pick running on into the next row
    // shows its line break as a space.
    auto paintPicked = [&](std::size_t r, std::string_view text, const TextAdvances& advances,
                           double x, double top, double height) {
        const auto span = m_pick.span(r, text.size());
        if (!span)
            return;
        // The offsets count bytes of the text, so the prefix widths come from the same advances
        // that lay it out. A pick of bytes 3 to 6 is painted from the width of the first 3 bytes
        // to the width of the first 6.
        const double left = advances.width(text.substr(0, span->from));
        const double right = advances.width(text.substr(0, span->to)) +
                             (span->throughEnd ? advances.advance(' ') : 0);
        if (right > left)
            painter.fillRect(QRectF(x + left, top, right - left, height), picked);
    };

    const auto& rows = m_index.rows();
    // Starts at the row under the top edge and stops at the first one below the view, so the cost
    // follows the view's height and not the size of the changes.
    for (std::size_t r = rows.empty() ? 0 : m_index.rowAt(-dy); r < rows.size(); ++r) {
        const DiffIndex::Row& row = rows[r];
        const double top = row.top + dy;
        if (top >= view.height())
            break;
        const QRectF band(dx, top, width, row.height);
        const Changes::File& file = m_changes.files[std::size_t(row.file)];
        switch (row.kind) {
        case Kind::rule:
            painter.fillRect(band, Palette::line());
            break;
        case Kind::heading: {
            painter.fillRect(band, Palette::paper());
            painter.setFont(heading);
            const double baseline =
                top + (row.height - headingMetrics.height()) / 2 + headingMetrics.ascent();
            drawPieces(painter, headingMetrics, dx + headingPadding, baseline,
                       {{kindLetter(file.kind), Palette::faint()}}, 0);
            // The path is laid out and picked as one text by the heading's advances; each
            // piece of it is drawn in its colour from that one layout.
            const std::string_view path = m_headingTexts[std::size_t(row.file)];
            const double pathX = dx + headingTextLeft(file);
            paintPicked(r, path, m_headingAdvances, pathX, top, row.height);
            // Byte positions where the old path and the arrow end. An old path of 5 bytes and the
            // 7-byte arrow (four spaces and a three-byte character) give 5 and 12. Without an old
            // path both are 0, and the first two pieces are skipped as empty.
            const std::size_t oldEnd = file.oldPath ? file.oldPath->size() : 0;
            const std::size_t arrowEnd = file.oldPath ? oldEnd + pathArrow.size() : 0;
            const std::array<std::tuple<std::size_t, std::size_t, QColor>, 3> pieces = {
                {{0, oldEnd, Palette::muted()},
                 {oldEnd, arrowEnd, Palette::faint()},
                 {arrowEnd, path.size(), Palette::ink()}}};
            for (const auto& [from, to, colour] : pieces) {
                if (from == to)
                    continue;
                painter.setPen(colour);
                // Half a pixel inside the piece's ends: only its own characters are drawn.
                paintCode(painter, m_headingAdvances, path, pathX, baseline,
                          pathX + m_headingAdvances.width(path.substr(0, from)) + 0.5,
                          pathX + m_headingAdvances.width(path.substr(0, to)) - 0.5);
            }
            drawPieces(painter, headingMetrics,
                       pathX + m_headingAdvances.width(path) + 10, baseline,
                       headingCounts(file), countsGap);
            break;
        }
        case Kind::note: {
            painter.setFont(noteFont());
            painter.setPen(Palette::muted());
            // The note can be dereferenced: the index adds a note row just for files where
            // diffNote() has a value.
            painter.drawText(QRectF(dx + headingPadding, top, width, row.height),
                             Qt::AlignLeft | Qt::AlignVCenter, *diffNote(file));
            break;
        }
        case Kind::hunk: {
            const Changes::Hunk& hunk = file.hunks[std::size_t(row.hunk)];
            painter.fillRect(band, withAlpha(Palette::ink(), 0.03));
            painter.setFont(m_font);
            const double baseline = top + (row.height - code.height()) / 2 + code.ascent();
            drawPieces(painter, code, dx + 2 * g + 36, baseline,
                       {{hunkHeadingText(hunk), Palette::faint()},
                        {fromStd(hunk.heading), Palette::faint()}},
                       columnGap);
            break;
        }
        case Kind::line: {
            using LineKind = Changes::Line::Kind;
            const Changes::Line& line =
                file.hunks[std::size_t(row.hunk)].lines[std::size_t(row.line)];
            // These defaults serve context lines, whose transparent bar paints nothing.
            QColor number = Palette::faint(), text = Palette::muted(), bar = Qt::transparent;
            QString marker;
            if (line.kind == LineKind::added) {
                number = bar = Palette::live();
                text = Palette::ink();
                marker = "+";
            } else if (line.kind == LineKind::removed) {
                number = bar = Palette::failed();
                text = Palette::ink();
                marker = minus;
            }
            // Context lines must be skipped: giving the transparent colour an alpha of 0.14 would
            // turn it into a faint black.
            if (line.kind != LineKind::context)
                painter.fillRect(band, withAlpha(bar, 0.14));
            painter.fillRect(QRectF(dx, top, 2, row.height), bar);
            painter.setFont(m_font);
            painter.setPen(number);
            auto numberText = [](std::optional<std::int64_t> n) {
                return n ? QString::number(*n) : QString();
            };
            // The old number goes left and the new one right. A line missing from one side has no
            // number there, and its column stays blank.
            painter.drawText(QRectF(dx + lineLead, top, g, row.height),
                             Qt::AlignRight | Qt::AlignVCenter, numberText(line.old));
            painter.drawText(QRectF(dx + lineLead + g + columnGap, top, g, row.height),
                             Qt::AlignRight | Qt::AlignVCenter, numberText(line.new_));
            const double baseline = top + (row.height - code.height()) / 2 + code.ascent();
            painter.setPen(number);
            painter.drawText(QPointF(dx + markerX, baseline), marker);
            const double textX = dx + textLeft();
            // Painted after the line's tint and before its text, so the pick covers the one and
            // stays under the other.
            paintPicked(r, line.text, m_advances, textX, top, row.height);
            painter.setPen(text);
            paintCode(painter, m_advances, line.text, textX, baseline, 0, view.width());
            break;
        }
        }
    }
}

// Takes a position in m_heard, not an index row, and gives viewport coordinates. The rectangle is
// rounded outwards to whole pixels and may lie outside the view.
QRect FileDiffView::accessibleRowRect(std::size_t row) const
{
    const DiffIndex::Row& at = m_index.rows()[m_heard[row]];
    return QRectF(-horizontalScrollBar()->value(), at.top - verticalScrollBar()->value(),
                  contentWidth(), at.height)
        .toAlignedRect();
}

QString FileDiffView::accessibleRowText(std::size_t row, QAccessible::Text text) const
{
    if (text != QAccessible::Name)
        return {};
    using Kind = DiffIndex::Row::Kind;
    const DiffIndex::Row& at = m_index.rows()[m_heard[row]];
    const Changes::File& file = m_changes.files[std::size_t(at.file)];
    switch (at.kind) {
    case Kind::heading: {
        // The kind's word in place of its letter, then the path and the counts shown.
        QStringList texts{kindWord(file.kind), fromStd(m_headingTexts[std::size_t(at.file)])};
        for (const auto& [count, colour] : headingCounts(file))
            if (!count.isEmpty())
                texts << count;
        return texts.join(", ");
    }
    case Kind::note:
        return diffNote(file).value_or(QString());
    case Kind::hunk: {
        const Changes::Hunk& hunk = file.hunks[std::size_t(at.hunk)];
        return hunk.heading.empty() ? hunkHeadingText(hunk)
                                    : hunkHeadingText(hunk) + " " + fromStd(hunk.heading);
    }
    case Kind::line: {
        using LineKind = Changes::Line::Kind;
        const Changes::Line& line = file.hunks[std::size_t(at.hunk)].lines[std::size_t(at.line)];
        const QString shown = fromStd(line.text);
        // The words replace the marker and the colour, which would not be heard; a context line is
        // read as it stands.
        return line.kind == LineKind::added     ? "Added: " + shown
               : line.kind == LineKind::removed ? "Removed: " + shown
                                                : shown;
    }
    case Kind::rule:
        break;
    }
    return {};
}

QAccessible::State FileDiffView::accessibleRowState(std::size_t row) const
{
    QAccessible::State state;
    state.invisible = !isVisible();
    // A row scrolled out of view, or any row of a hidden view, counts as offscreen.
    state.offscreen = state.invisible || !viewport()->rect().intersects(accessibleRowRect(row));
    return state;
}

int FileDiffView::accessibleRowAt(const QPoint& point) const
{
    const double y = point.y() + verticalScrollBar()->value();
    // The height check is needed because rowAt() gives the last row for positions past the end,
    // such as the free space below it.
    if (m_heard.empty() || !viewport()->rect().contains(point) || y >= m_index.height())
        return -1;
    const std::size_t row = m_index.rowAt(y);
    // Turns an index row into its position in m_heard. With 0, 2, 3 in it, row 3 gives position 2,
    // while row 1, a rule, finds 2 instead of itself and gives -1.
    const auto heard = std::lower_bound(m_heard.begin(), m_heard.end(), row);
    if (heard == m_heard.end() || *heard != row)
        return -1;
    return int(heard - m_heard.begin());
}

// Headings and lines are the rows whose text can be picked. The result points into m_headingTexts
// and m_changes, so it must not be kept across a rebuild.
std::optional<FileDiffView::RowText> FileDiffView::rowText(std::size_t row) const
{
    const DiffIndex::Row& at = m_index.rows()[row];
    const Changes::File& file = m_changes.files[std::size_t(at.file)];
    if (at.kind == DiffIndex::Row::Kind::heading)
        return RowText{&m_headingTexts[std::size_t(at.file)], &m_headingAdvances,
                       headingTextLeft(file)};
    if (at.kind != DiffIndex::Row::Kind::line)
        return std::nullopt;
    return RowText{&file.hunks[std::size_t(at.hunk)].lines[std::size_t(at.line)].text,
                   &m_advances, textLeft()};
}

const std::string* FileDiffView::textOf(std::size_t row) const
{
    const std::optional<RowText> shown = rowText(row);
    return shown ? shown->text : nullptr;
}

// Turns a viewport point into a row and a byte offset. Unclamped, for presses, it gives nothing
// unless the point is on a row's text area; clamped, for drags, it settles on a nearby text, so a
// pick can go on outside the texts.
std::optional<TextSpot> FileDiffView::spotAt(QPointF point, bool clamped) const
{
    const auto& rows = m_index.rows();
    if (rows.empty())
        return std::nullopt;
    const double y = point.y() + verticalScrollBar()->value();
    const double x = point.x() + horizontalScrollBar()->value();
    std::size_t row = y < 0 ? 0 : m_index.rowAt(y);
    if (!clamped) {
        const std::optional<RowText> shown =
            y < 0 || y >= m_index.height() ? std::nullopt : rowText(row);
        // Left of the text are the number columns and the marker, or a heading's kind letter.
        if (!shown || x < shown->left)
            return std::nullopt;
        // A heading's counts follow its path: a press there is not on text.
        if (rows[row].kind == DiffIndex::Row::Kind::heading &&
            x > shown->left + shown->advances->width(*shown->text))
            return std::nullopt;
        return TextSpot{row, offsetAt(*shown->advances, *shown->text, x - shown->left)};
    }
    if (y >= m_index.height()) {
        // One past the last row: the forward search below then finds nothing, and the backward one
        // gives the end of the last text.
        row = rows.size();
    } else if (const std::optional<RowText> shown = rowText(row)) {
        // Above the first row the spot is the start of that row, whatever x is.
        return TextSpot{row, y < 0 ? 0 : offsetAt(*shown->advances, *shown->text,
                                                  x - shown->left)};
    }
    // Off the texts (a hunk heading, a note, a rule, past the end): the next text's start.
    for (std::size_t next = row; next < rows.size(); ++next)
        if (textOf(next))
            return TextSpot{next, 0};
    // Reached when no text follows, as on the last file's closing rule. The decrement in the
    // condition lets the unsigned counter visit row 0 and stop there.
    for (std::size_t before = row; before-- > 0;)
        if (const std::string* text = textOf(before))
            return TextSpot{before, text->size()};
    return std::nullopt;
}

void FileDiffView::mousePressEvent(QMouseEvent* event)
{
    // A new press ends scrolling left over from an earlier drag before the pick changes.
    m_edge.stop();
    // The numbers are not text to pick: a press there picks nothing.
    if (m_pick.press(event->button(), event->modifiers(), spotAt(event->position(), false)))
        viewport()->update();
}

void FileDiffView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pick.isDragging() || !(event->buttons() & Qt::LeftButton))
        return;
    dragTo(event->position());
    // Held past the top or bottom edge, the view scrolls on and the pick follows.
    m_edge.follow(event->position());
}

// Run by mouse moves and by m_edge. The same viewport point gives a new spot after a scroll,
// because spotAt() adds the scroll values. The result tells whether the drag is still on.
bool FileDiffView::dragTo(QPointF at)
{
    if (m_pick.drag(Qt::LeftButton, spotAt(at, true)))
        viewport()->update();
    return m_pick.isDragging();
}

void FileDiffView::mouseReleaseEvent(QMouseEvent* event)
{
    m_pick.release(event->button());
    // Letting go of another button may leave the drag running, so the pick is asked before the
    // edge scrolling is stopped.
    if (!m_pick.isDragging())
        m_edge.stop();
}

void FileDiffView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const std::optional<TextSpot> spot = spotAt(event->position(), false);
    if (event->button() != Qt::LeftButton || !spot)
        return;
    // Has a value here: an unclamped spot is given just for rows that have text.
    const RowText shown = *rowText(spot->row);
    // Measured from the text's start, with the sideways scroll added back, as the advances expect.
    const double x = event->position().x() + horizontalScrollBar()->value() - shown.left;
    m_pick.pickWord(spot->row, *shown.text, characterAt(*shown.advances, *shown.text, x));
    viewport()->update();
}

QString FileDiffView::selectedText() const
{
    // The pick holds positions and no text, so it is handed a way to look up each row's text; rows
    // without any give a null pointer.
    return m_pick.text([this](std::size_t row) { return textOf(row); });
}

void FileDiffView::keyPressEvent(QKeyEvent* event)
{
    const auto textOfRow = [this](std::size_t row) { return textOf(row); };
    if (m_pick.key(*event, m_index.rows().size(), textOfRow)) {
        viewport()->update();
        return;
    }
    // Keys the pick does not use go on to the base class, which scrolls with them.
    QAbstractScrollArea::keyPressEvent(event);
}

} // namespace tollin
