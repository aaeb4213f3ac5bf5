#include "SearchResultRow.h"

#include "AccessibleFactory.h"
#include "Elision.h"
#include "Palette.h"
#include "Symbols.h"
#include "Typography.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <memory>
#include <utility>

namespace tollin {

namespace {

constexpr int kPaddingX = 10;
constexpr int kPaddingY = 6;
constexpr int kSymbolFrame = 20;
constexpr int kSpacing = 10;
constexpr int kLineSpacing = 2;
constexpr double kTitleSize = 13;
constexpr double kSubtitleSize = 12;
constexpr double kReturnSize = 11;

int lineHeight(double size)
{
    return QFontMetrics(systemFont(size)).height();
}

} // namespace

std::unique_ptr<QTextLayout> SearchResultRow::fittedLine(double width, QString text,
                                                         QList<QTextLayout::FormatRange> formats,
                                                         const QFont& font)
{
    auto layOut = [&](const QString& shown, qsizetype kept) {
        QList<QTextLayout::FormatRange> clipped;
        for (QTextLayout::FormatRange range : formats) {
            range.length = int(std::min<qsizetype>(range.start + range.length, kept) - range.start);
            if (range.length > 0)
                clipped.push_back(range);
        }
        auto layout = std::make_unique<QTextLayout>(shown);
        layout->setFont(font);
        layout->setFormats(clipped);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout->setTextOption(option);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        line.setLineWidth(1e6);
        layout->endLayout();
        return std::pair{std::move(layout), line.naturalTextWidth()};
    };
    // Only a line's worth is shaped: a title from an agent may run to megabytes. A cut text is
    // wider than the line, so it ends in the ellipsis as the whole text would.
    // A title an agent wrote over several lines shows its breaks as spaces: drawn as they are, a
    // line break runs two words together and a line separator ends the line, the rest unshown.
    // Each break is one unit, so the formats keep their place; only the part kept is rewritten.
    const QString line = oneLine(elisionPart(text, width, Qt::ElideRight));
    const bool cut = line.size() < text.size();
    text = line;
    if (!cut) {
        auto whole = layOut(text, text.size());
        if (whole.second <= width)
            return std::move(whole.first);
    }
    // The cut is found in the text's own order, not by where a point falls on the line: in text
    // that runs right to left, or mixes both ways, the two differ. A longer head is never
    // narrower, so the longest that fits is found by halving.
    const QString ellipsis = QStringLiteral("\u2026");
    std::vector<qsizetype> ends{0};
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype end = characters.toNextBoundary(); end > 0 && end < text.size();
         end = characters.toNextBoundary())
        ends.push_back(end);
    std::size_t kept = 0;
    std::size_t over = ends.size();
    while (over - kept > 1) {
        const std::size_t middle = kept + (over - kept) / 2;
        if (layOut(text.left(ends[middle]) + ellipsis, ends[middle]).second <= width)
            kept = middle;
        else
            over = middle;
    }
    return layOut(text.left(ends[kept]) + ellipsis, ends[kept]).first;
}

SearchResultRow::SearchResultRow(SearchResult result, bool selected, QWidget* parent)
    : QWidget(parent)
{
    // Heard as a button named by the title, with the selected trait on the result that Return
    // opens; before the name, whose notice would make a plain widget's interface first.
    installAccessible<SearchResultRow, SelectableButtonAccessible<SearchResultRow>>();
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setResult(std::move(result), selected);
}

void SearchResultRow::setResult(SearchResult result, bool selected)
{
    const bool resized = result.subtitle.empty() != m_result.subtitle.empty();
    m_result = std::move(result);
    if (std::exchange(m_selected, selected) != selected)
        noticeSelectionChange(this);
    m_titleRanges = utf16Ranges(m_result.title, m_result.titleMatches);
    m_subtitleRanges = utf16Ranges(m_result.subtitle, m_result.subtitleMatches);
    m_lines.reset();
    // A press on the result shown before is no click on this one.
    m_pressed = false;
    setAccessibleName(QString::fromStdString(m_result.title));
    setAccessibleDescription(QString::fromStdString(m_result.subtitle));
    if (resized)
        updateGeometry();
    update();
}

void SearchResultRow::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    noticeSelectionChange(this);
    update();
}

void SearchResultRow::prepare(qreal ratio)
{
    // Drawn once off screen: the first use of a face and size loads it and draws its glyphs, and
    // a symbol is drawn from its picture once per colour, which would otherwise fall to the
    // first keystroke whose results are listed.
    static const QString sample = QStringLiteral(
        "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,:;-_/()\u2026");
    QImage picture(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    for (double size : {kTitleSize, kSubtitleSize}) {
        for (QFont::Weight weight : {QFont::Normal, QFont::DemiBold}) {
            painter.setFont(systemFont(size, weight));
            painter.drawText(QPointF(0, 0), sample);
        }
    }
    const QSizeF symbolSize(kTitleSize, kTitleSize);
    for (SearchResult::Kind kind : {SearchResult::Kind::project, SearchResult::Kind::conversation,
                                    SearchResult::Kind::experiment, SearchResult::Kind::run}) {
        for (const QColor& colour : {Palette::ink(), Palette::muted()})
            Symbols::pixmap(symbolName(kind), colour, symbolSize, ratio);
    }
    Symbols::pixmap(QStringLiteral("return"), Palette::faint(), QSizeF(kReturnSize, kReturnSize),
                    ratio);
}

QString SearchResultRow::symbolName(SearchResult::Kind kind)
{
    switch (kind) {
    case SearchResult::Kind::project:
        return QStringLiteral("folder");
    case SearchResult::Kind::conversation:
        return QStringLiteral("bubble.left");
    case SearchResult::Kind::experiment:
        return QStringLiteral("arrow.triangle.branch");
    case SearchResult::Kind::run:
        return QStringLiteral("play");
    }
    return {};
}

std::optional<std::pair<int, int>> SearchResultRow::utf16Range(const std::string& text,
                                                               const CharacterRange& range)
{
    // The index counts characters as the folded text does, so the conversion uses its offsets.
    const FoldedText folded(text);
    if (range.start > range.end || range.end > folded.characters())
        return std::nullopt;
    auto units = [&](std::size_t character) {
        const std::size_t bytes = folded.sourceOffset(character);
        return static_cast<int>(
            QString::fromUtf8(text.data(), static_cast<qsizetype>(bytes)).size());
    };
    const int start = units(range.start);
    return std::pair{start, units(range.end) - start};
}

std::vector<std::pair<int, int>>
SearchResultRow::utf16Ranges(const std::string& text, const std::vector<CharacterRange>& ranges)
{
    std::vector<std::pair<int, int>> converted;
    for (const CharacterRange& range : ranges) {
        if (auto units = utf16Range(text, range))
            converted.push_back(*units);
    }
    return converted;
}

QList<QTextLayout::FormatRange>
SearchResultRow::highlights(const std::vector<std::pair<int, int>>& ranges, double size,
                            const QColor& emphasis)
{
    QList<QTextLayout::FormatRange> formats;
    for (const auto& [start, length] : ranges) {
        QTextLayout::FormatRange format;
        format.start = start;
        format.length = length;
        format.format.setFont(systemFont(size, QFont::DemiBold));
        format.format.setForeground(emphasis);
        formats.push_back(format);
    }
    return formats;
}

QSize SearchResultRow::sizeHint() const
{
    int height = kPaddingY * 2 + lineHeight(kTitleSize);
    if (!m_result.subtitle.empty())
        height += kLineSpacing + lineHeight(kSubtitleSize);
    return {200, height};
}

QSize SearchResultRow::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void SearchResultRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    RowBackground::paint(painter, rect(), m_selected, false);

    const qreal ratio = devicePixelRatioF();
    const QSizeF symbolSize(kTitleSize, kTitleSize);
    const QPixmap symbol =
        Symbols::pixmap(symbolName(m_result.kind), m_selected ? Palette::ink() : Palette::muted(),
                        symbolSize, ratio);
    const double middle = height() / 2.0;
    painter.drawPixmap(QPointF(kPaddingX + (kSymbolFrame - symbolSize.width()) / 2,
                               middle - symbolSize.height() / 2),
                       symbol);

    double right = width() - kPaddingX;
    if (m_selected) {
        const QSizeF returnSize(kReturnSize, kReturnSize);
        const QPixmap mark =
            Symbols::pixmap(QStringLiteral("return"), Palette::faint(), returnSize, ratio);
        right -= returnSize.width();
        painter.drawPixmap(QPointF(right, middle - returnSize.height() / 2), mark);
        right -= kSpacing;
    }

    const double left = kPaddingX + kSymbolFrame + kSpacing;
    const double textWidth = std::max(0.0, right - left);
    const int titleHeight = lineHeight(kTitleSize);
    const int subtitleHeight =
        m_result.subtitle.empty() ? 0 : kLineSpacing + lineHeight(kSubtitleSize);
    double top = middle - (titleHeight + subtitleHeight) / 2.0;
    // Laid out once for a width and colour: a row is painted again for every change around it
    // (the field's caret, the pointer, the selection), and shaping its texts is most of a paint.
    const QRgb ink = Palette::ink().rgba();
    if (!m_lines || m_lines->width != textWidth || m_lines->ink != ink) {
        m_lines = Lines{textWidth, ink,
                        fittedLine(textWidth, QString::fromStdString(m_result.title),
                                   highlights(m_titleRanges, kTitleSize, Palette::ink()),
                                   systemFont(kTitleSize)),
                        nullptr};
        if (!m_result.subtitle.empty())
            m_lines->subtitle =
                fittedLine(textWidth, QString::fromStdString(m_result.subtitle),
                           highlights(m_subtitleRanges, kSubtitleSize, Palette::ink()),
                           systemFont(kSubtitleSize));
    }
    painter.setPen(Palette::ink());
    m_lines->title->draw(&painter, QPointF(left, top));
    if (m_lines->subtitle) {
        top += titleHeight + kLineSpacing;
        painter.setPen(Palette::muted());
        m_lines->subtitle->draw(&painter, QPointF(left, top));
    }
}

void SearchResultRow::mouseMoveEvent(QMouseEvent* event)
{
    // Only what the window system reports can be the person moving the pointer: Qt makes up
    // moves and enters of its own when a row is shown or scrolled under a resting pointer.
    emit pointerMoved(event->scenePosition(), event->spontaneous());
    QWidget::mouseMoveEvent(event);
}

void SearchResultRow::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void SearchResultRow::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        emit clicked();
}

} // namespace tollin
