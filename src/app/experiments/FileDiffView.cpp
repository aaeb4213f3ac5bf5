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
#include <cmath>

namespace tollin {

namespace {

const QChar minus(0x2212);
constexpr double lineLead = 12;
constexpr double columnGap = 12;
constexpr double markerWidth = 8;
constexpr double markerGap = 6;
constexpr double trailing = 20;
constexpr double headingPadding = 16;

QFont headingFont()
{
    QFont font = monospacedFont(12);
    font.setWeight(QFont::Medium);
    return font;
}

QFont noteFont()
{
    return systemFont(12);
}

double noteHeight()
{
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

} // namespace

DiffIndex::DiffIndex(const Changes& changes, double note)
{
    using Kind = Row::Kind;
    // Counted first so the rows are allocated once.
    std::size_t count = 0;
    for (const Changes::File& file : changes.files) {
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
    const auto found = std::upper_bound(m_rows.begin(), m_rows.end(), y,
                                        [](double at, const Row& row) { return at < row.top; });
    return found == m_rows.begin() ? 0 : std::size_t(found - m_rows.begin() - 1);
}

double diffGutter(const Changes& changes, const QFont& font)
{
    std::int64_t largest = 0;
    for (const auto& file : changes.files)
        for (const auto& hunk : file.hunks)
            for (const auto& line : hunk.lines)
                largest = std::max({largest, line.old.value_or(0), line.new_.value_or(0)});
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
    QString word = QString::fromUtf8(kindText(kind).data(), qsizetype(kindText(kind).size()));
    if (!word.isEmpty())
        word[0] = word[0].toUpper();
    return word;
}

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
        return QLocale().toString(qlonglong(file.added.value_or(0) + file.removed.value_or(0))) +
               QStringLiteral(" lines changed, ") + QStringLiteral("too many to show here.");
    }
    return std::nullopt;
}

QString hunkHeadingText(const Changes::Hunk& hunk)
{
    return QStringLiteral("@@ ") + minus + QString::number(hunk.oldStart) + " +" +
           QString::number(hunk.newStart) + " @@";
}

FileDiffView::FileDiffView(QWidget* parent)
    : QAbstractScrollArea(parent), m_font(monospacedFont(12)), m_advances(m_font)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(int(DiffIndex::lineHeight));
    horizontalScrollBar()->setSingleStep(24);
}

void FileDiffView::setChanges(const Changes& changes)
{
    m_changes = changes;
    m_anchor = m_cursor = std::nullopt;
    rebuild();
}

void FileDiffView::setCodeFont(const QFont& font)
{
    if (font == m_font)
        return;
    m_font = font;
    m_advances = TextAdvances(font);
    rebuild();
}

void FileDiffView::rebuild()
{
    m_index = DiffIndex(m_changes, noteHeight());
    m_gutter = diffGutter(m_changes, m_font);
    // The column scrolls sideways as far as the widest line; measured once per set of changes.
    const double textX = 2 * m_gutter + lineLead + 2 * columnGap + markerWidth + markerGap;
    m_widest = 0;
    for (const auto& file : m_changes.files)
        for (const auto& hunk : file.hunks) {
            m_widest = std::max(m_widest, 2 * m_gutter + 36 +
                                              m_advances.width(hunkHeadingText(hunk)) +
                                              columnGap + m_advances.width(hunk.heading) +
                                              trailing);
            for (const auto& line : hunk.lines)
                m_widest = std::max(m_widest, textX + m_advances.width(line.text) + trailing);
        }
    updateScrollBars();
    viewport()->update();
}

double FileDiffView::contentWidth() const
{
    return std::max(double(viewport()->width()), std::ceil(m_widest));
}

void FileDiffView::updateScrollBars()
{
    const QSize view = viewport()->size();
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setRange(
        0, std::max(0, int(std::ceil(m_index.height() + 14)) - view.height()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setRange(0, std::max(0, int(contentWidth()) - view.width()));
}

void FileDiffView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void FileDiffView::scrollContentsBy(int, int)
{
    viewport()->update();
}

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
    painter.fillRect(view, Palette::surface());
    const double dx = -horizontalScrollBar()->value();
    const double dy = -verticalScrollBar()->value();
    const double width = contentWidth();
    const QFontMetricsF code(m_font);
    const QFont heading = headingFont();
    const QFontMetricsF headingMetrics(heading);
    const double g = m_gutter;
    const double markerX = lineLead + 2 * g + 2 * columnGap;
    const std::size_t low = m_anchor ? std::min(*m_anchor, *m_cursor) : 1;
    const std::size_t high = m_anchor ? std::max(*m_anchor, *m_cursor) : 0;
    QColor picked = palette().color(QPalette::Highlight);
    picked.setAlphaF(0.25f);

    const auto& rows = m_index.rows();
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
            const QString arrow = QStringLiteral("  ") + QChar(0x2192) + QStringLiteral("  ");
            std::vector<std::pair<QString, QColor>> path;
            if (file.oldPath)
                path = {{fromStd(*file.oldPath), Palette::muted()}, {arrow, Palette::faint()},
                        {fromStd(file.path), Palette::ink()}};
            else
                path = {{fromStd(file.path), Palette::ink()}};
            double x = drawPieces(painter, headingMetrics, dx + headingPadding, baseline,
                                  {{kindLetter(file.kind), Palette::faint()}}, 0);
            x = drawPieces(painter, headingMetrics, x + 10, baseline, path, 0);
            QString added, removed;
            if (file.added.value_or(0) > 0)
                added = "+" + QString::number(*file.added);
            if (file.removed.value_or(0) > 0)
                removed = minus + QString::number(*file.removed);
            drawPieces(painter, headingMetrics, x + 10, baseline,
                       {{added, Palette::live()}, {removed, Palette::failed()}}, 6);
            break;
        }
        case Kind::note: {
            painter.setFont(noteFont());
            painter.setPen(Palette::muted());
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
            if (line.kind != LineKind::context)
                painter.fillRect(band, withAlpha(bar, 0.14));
            if (r >= low && r <= high)
                painter.fillRect(band, picked);
            painter.fillRect(QRectF(dx, top, 2, row.height), bar);
            painter.setFont(m_font);
            painter.setPen(number);
            auto numberText = [](std::optional<std::int64_t> n) {
                return n ? QString::number(*n) : QString();
            };
            painter.drawText(QRectF(dx + lineLead, top, g, row.height),
                             Qt::AlignRight | Qt::AlignVCenter, numberText(line.old));
            painter.drawText(QRectF(dx + lineLead + g + columnGap, top, g, row.height),
                             Qt::AlignRight | Qt::AlignVCenter, numberText(line.new_));
            const double baseline = top + (row.height - code.height()) / 2 + code.ascent();
            painter.setPen(number);
            painter.drawText(QPointF(dx + markerX, baseline), marker);
            painter.setPen(text);
            const QString shown = fromStd(line.text);
            // Only the part of a long line that can show is handed to the painter.
            const double textX = dx + markerX + markerWidth + markerGap;
            const double average = std::max(1.0, m_advances.advance('0'));
            const auto skip = qsizetype(std::max(0.0, -textX / average) * 0.9);
            const auto take = qsizetype(view.width() / average * 2 + 64);
            if (skip < shown.size()) {
                const QString part = shown.mid(skip, take);
                painter.drawText(QPointF(textX + m_advances.width(shown.left(skip)), baseline),
                                 part.isEmpty() ? QStringLiteral(" ") : part);
            }
            break;
        }
        }
    }
}

std::optional<std::size_t> FileDiffView::lineRowAt(QPoint point) const
{
    const auto& rows = m_index.rows();
    if (rows.empty())
        return std::nullopt;
    const double y = point.y() + verticalScrollBar()->value();
    if (y < 0 || y >= m_index.height())
        return std::nullopt;
    const std::size_t r = m_index.rowAt(y);
    if (rows[r].kind != DiffIndex::Row::Kind::line)
        return std::nullopt;
    return r;
}

void FileDiffView::mousePressEvent(QMouseEvent* event)
{
    const std::optional<std::size_t> row = lineRowAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !row)
        m_anchor = m_cursor = std::nullopt;
    else if (event->modifiers() & Qt::ShiftModifier && m_anchor)
        m_cursor = row;
    else
        m_anchor = m_cursor = row;
    viewport()->update();
}

void FileDiffView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_anchor)
        return;
    if (auto row = lineRowAt(event->position().toPoint()); row && row != m_cursor) {
        m_cursor = row;
        viewport()->update();
    }
}

QString FileDiffView::selectedText() const
{
    if (!m_anchor)
        return {};
    QStringList texts;
    const auto& rows = m_index.rows();
    for (std::size_t r = std::min(*m_anchor, *m_cursor); r <= std::max(*m_anchor, *m_cursor);
         ++r) {
        const auto& row = rows[r];
        if (row.kind == DiffIndex::Row::Kind::line)
            texts << fromStd(m_changes.files[std::size_t(row.file)]
                                 .hunks[std::size_t(row.hunk)]
                                 .lines[std::size_t(row.line)]
                                 .text);
    }
    return texts.join('\n');
}

void FileDiffView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy) && m_anchor) {
        QApplication::clipboard()->setText(selectedText());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

} // namespace tollin
