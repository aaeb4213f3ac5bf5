#include "PaperRow.h"

#include "Elision.h"
#include "IconButton.h"
#include "Palette.h"
#include "Typography.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace tollin {

namespace {

// The row's layout: 10 of padding all round, 12 between the text and the 28-point bookmark, 3
// between the text's lines of facts, 2 more above the abstract and 4 above the citing nodes,
// whose lines have 2 above and below.
constexpr int kPadding = 10;
constexpr int kBookmark = 28;
constexpr int kGap = 12;
constexpr int kSpacing = 3;
constexpr int kAbstractGap = 2;
constexpr int kCitationsGap = 4;
constexpr int kCitationPadding = 2;

QString tr(const char* text)
{
    return QCoreApplication::translate("PaperRow", text);
}

// The two fonts of the text column with their measures, made once: the application's fonts are
// fixed for its run.
struct RowFonts {
    QFont title = systemFont(13, QFont::DemiBold);
    QFont text = systemFont(12);
    QFontMetricsF titleMetrics{title};
    QFontMetricsF textMetrics{text};
    int titleLine = qCeil(titleMetrics.lineSpacing());
    int textLine = qCeil(textMetrics.lineSpacing());
};

const RowFonts& fonts()
{
    static const RowFonts made;
    return made;
}

const QFontMetricsF& metrics(const QFont& font)
{
    return font == fonts().title ? fonts().titleMetrics : fonts().textMetrics;
}

// The advance of each character of a font, looked up once. Shaping a paper's title and abstract
// to learn their widths costs far more than drawing them, and a library lists thousands.
class Advances {
public:
    explicit Advances(const QFont& font) : m_metrics(font) { m_latin.fill(-1); }

    // The sum of the characters' own advances, stopping once it passes `limit`; none for text
    // whose characters need shaping together (surrogate pairs).
    std::optional<double> sum(const QString& text, double limit)
    {
        double total = 0;
        for (const QChar c : text) {
            if (c.isSurrogate())
                return std::nullopt;
            total += advance(c);
            if (total > limit)
                break;
        }
        return total;
    }

private:
    double advance(QChar c)
    {
        const char16_t code = c.unicode();
        if (code < m_latin.size()) {
            if (m_latin[code] < 0)
                m_latin[code] = m_metrics.horizontalAdvance(c);
            return m_latin[code];
        }
        auto found = m_other.find(code);
        if (found == m_other.end())
            found = m_other.emplace(code, m_metrics.horizontalAdvance(c)).first;
        return found->second;
    }

    QFontMetricsF m_metrics;
    std::array<double, 256> m_latin;
    std::unordered_map<char16_t, double> m_other;
};

Advances& advances(const QFont& font)
{
    static Advances title(fonts().title);
    static Advances text(fonts().text);
    return font == fonts().title ? title : text;
}

// Whether the text fits on one line of the width: from the characters' advances, shaped only
// where that sum comes within a few per cent of the width (kerning could tip it) and the answer
// must be exact; an estimate takes the sum as it is.
bool fitsOneLine(const QString& text, const QFont& font, double width, bool exact)
{
    const double margin = std::max(4.0, width * 0.04);
    const std::optional<double> sum = advances(font).sum(text, width + margin);
    if (sum && (*sum <= width - margin || (!exact && *sum <= width)))
        return true;
    if (sum && (*sum > width + margin || !exact))
        return false;
    return metrics(font).horizontalAdvance(text) <= width;
}

// Draws the text wrapped at words into at most `lines` lines from `origin`, the last one cut with
// an ellipsis when the text goes on.
void drawWrapped(QPainter& painter, const QString& whole, const QFont& font, const QPointF& origin,
                 double width, int lines)
{
    // An abstract runs to thousands of characters and only two lines of it are drawn: no glyph is
    // narrower than 2 pixels, so shaping more than that many characters a line would be waste.
    const qsizetype cap = lines * static_cast<qsizetype>(std::ceil(width / 2)) + 16;
    const QString text = whole.size() > cap ? whole.left(cap) : whole;
    QTextLayout layout(text, font, painter.device());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<QTextLine> laid;
    double y = 0;
    while (static_cast<int>(laid.size()) < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += metrics(font).lineSpacing();
        laid.push_back(line);
    }
    const bool more = laid.empty() ? false
                                   : laid.back().textStart() + laid.back().textLength() <
                                         whole.size();
    layout.endLayout();
    painter.setFont(font);
    for (std::size_t i = 0; i < laid.size(); ++i) {
        const QTextLine& line = laid[i];
        if (i + 1 == laid.size() && more) {
            const QString rest = text.mid(line.textStart());
            const QString cut = QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
            painter.drawText(QPointF(origin.x(), origin.y() + line.y() + line.ascent()), cut);
        } else {
            line.draw(&painter, origin);
        }
    }
}

void drawElided(QPainter& painter, const QString& text, const QFont& font, const QRectF& rect)
{
    // Only what can show is shaped: a venue or a name of megabytes from the paper service is not.
    // The line is one line: a break in a venue, a name or a reason would otherwise start a second
    // line drawn over the text above and below.
    painter.setFont(font);
    painter.drawText(
        rect, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(font).elidedText(oneLine(elisionPart(text, rect.width(), Qt::ElideRight)),
                                       Qt::ElideRight, rect.width()));
}

QFont citationNameFont(bool underline)
{
    QFont font = systemFont(12, QFont::Medium);
    font.setUnderline(underline);
    return font;
}

} // namespace

QString CitationNode::name() const
{
    const QString title = QString::fromStdString(citing.title);
    return project ? *project + QStringLiteral(" \u203a ") + title : title;
}

QString CitationNode::toolTip() const
{
    return tr("Show %1 in its experiment tree").arg(QString::fromStdString(citing.title));
}

QString CitationNode::accessibleName() const
{
    return tr("Cited by %1: %2")
        .arg(QString::fromStdString(citing.title), QString::fromStdString(citing.reason));
}

QString bookmarkTitle(bool saved, const std::optional<QString>& scope)
{
    if (saved)
        return scope ? QStringLiteral("Remove from ") + *scope : tr("Remove from Library");
    return scope ? QStringLiteral("Save to ") + *scope : tr("Save to Library");
}

QString bookmarkFailure(bool wasSaved, const std::string& reason)
{
    const QString why = QString::fromStdString(reason);
    return wasSaved ? tr("Tollin could not remove the paper: %1.").arg(why)
                    : tr("Tollin could not save the paper: %1.").arg(why);
}

QFont PaperRow::titleFont()
{
    return fonts().title;
}

QFont PaperRow::textFont()
{
    return fonts().text;
}

QString PaperRow::lastName(const QString& name)
{
    // The last piece between spaces, found from the end: a name of megabytes is not split into
    // all its pieces for it.
    qsizetype end = name.size();
    while (end > 0 && name[end - 1] == u' ')
        --end;
    if (end == 0)
        return name;
    const qsizetype start = name.lastIndexOf(u' ', end - 1) + 1;
    return name.mid(start, end - start);
}

QString PaperRow::metaLine(const QLocale& locale) const
{
    QStringList parts;
    const auto& authors = paper.authors;
    if (!authors.empty()) {
        auto last = [&](std::size_t i) { return lastName(QString::fromStdString(authors[i])); };
        if (authors.size() == 1)
            parts << last(0);
        else if (authors.size() == 2)
            parts << last(0) + QStringLiteral(", ") + last(1);
        else
            parts << last(0) + QStringLiteral(", ") + last(1) + QStringLiteral(" et al.");
    }
    if (paper.year)
        parts << QString::number(*paper.year);
    if (paper.venue)
        parts << QString::fromStdString(*paper.venue);
    parts << (paper.citations == 1
                  ? tr("1 citation")
                  : locale.toString(static_cast<qlonglong>(paper.citations)) + tr(" citations"));
    if (readable)
        parts << tr("PDF");
    return parts.join(QStringLiteral(" \u00b7 "));
}

std::vector<PaperMenuEntry> PaperRow::menuEntries() const
{
    using Action = PaperMenuEntry::Action;
    std::vector<PaperMenuEntry> entries;
    if (readable)
        entries.push_back({Action::read, tr("Read in Tollin")});
    entries.push_back({Action::openInBrowser, tr("Open in Browser")});
    if (paper.pdfURL)
        entries.push_back({Action::openPDFInBrowser, tr("Open PDF in Browser")});
    entries.push_back({Action::divider, {}});
    if (paper.doi)
        entries.push_back({Action::copyDOI, tr("Copy DOI")});
    entries.push_back({Action::copyLink, tr("Copy Link")});
    entries.push_back({Action::divider, {}});
    entries.push_back({Action::toggleSaved, bookmarkTitle()});
    return entries;
}

int PaperRow::titleLines(int textWidth, bool exact) const
{
    return fitsOneLine(oneLine(QString::fromStdString(paper.title)), fonts().title, textWidth,
                       exact)
               ? 1
               : 2;
}

int PaperRow::abstractLines(int textWidth, bool exact) const
{
    if (!paper.abstract)
        return 0;
    // An abstract runs to thousands of characters; its first few hundred decide whether it
    // passes one line, unless they fit on it.
    const std::string& abstract = *paper.abstract;
    constexpr std::size_t kPrefix = 512;
    if (abstract.size() > kPrefix &&
        !fitsOneLine(oneLine(QString::fromUtf8(abstract.data(), kPrefix)), fonts().text,
                     textWidth, exact))
        return 2;
    return fitsOneLine(oneLine(QString::fromStdString(abstract)), fonts().text, textWidth, exact)
               ? 1
               : 2;
}

int PaperRow::height(int width, bool exact) const
{
    const int textWidth = width - 2 * kPadding - kGap - kBookmark;
    const int text = fonts().textLine;
    int height = titleLines(textWidth, exact) * fonts().titleLine + kSpacing + text;
    if (const int lines = abstractLines(textWidth, exact))
        height += kSpacing + kAbstractGap + lines * text;
    if (!citing.empty())
        height += kSpacing + kCitationsGap +
                  static_cast<int>(citing.size()) * (text + 2 * kCitationPadding);
    return std::max(height, kBookmark) + 2 * kPadding;
}

QRect PaperRow::bookmarkRect(const QRect& row)
{
    return QRect(row.right() + 1 - kPadding - kBookmark, row.top() + kPadding, kBookmark,
                 kBookmark);
}

int PaperRow::citationsTop(const QRect& row) const
{
    const int textWidth = row.width() - 2 * kPadding - kGap - kBookmark;
    const int text = fonts().textLine;
    int top = row.top() + kPadding + titleLines(textWidth) * fonts().titleLine + kSpacing +
              text;
    if (const int lines = abstractLines(textWidth))
        top += kSpacing + kAbstractGap + lines * text;
    return top + kSpacing + kCitationsGap;
}

QRect PaperRow::citationRect(const QRect& row, std::size_t citation) const
{
    if (citation >= citing.size())
        return {};
    const int line = fonts().textLine + 2 * kCitationPadding;
    const int textWidth = row.width() - 2 * kPadding - kGap - kBookmark;
    return QRect(row.left() + kPadding, citationsTop(row) + static_cast<int>(citation) * line,
                 textWidth, line);
}

int PaperRow::citationAt(const QRect& row, const QPoint& point) const
{
    for (std::size_t i = 0; i < citing.size(); ++i)
        if (citationRect(row, i).contains(point))
            return static_cast<int>(i);
    return -1;
}

void PaperRow::paint(QPainter& painter, const QRect& row, bool hovered, bool bookmarkHovered,
                     int hoveredCitation, const QLocale& locale) const
{
    painter.save();
    RowBackground::paint(painter, row, false, hovered);
    const int textWidth = row.width() - 2 * kPadding - kGap - kBookmark;
    const double left = row.left() + kPadding;
    double y = row.top() + kPadding;

    const int titleLineCount = titleLines(textWidth);
    painter.setPen(Palette::ink());
    drawWrapped(painter, oneLine(QString::fromStdString(paper.title)), titleFont(),
                QPointF(left, y), textWidth, titleLineCount);
    y += titleLineCount * fonts().titleLine + kSpacing;

    const int text = fonts().textLine;
    painter.setPen(Palette::muted());
    drawElided(painter, metaLine(locale), textFont(), QRectF(left, y, textWidth, text));
    y += text;

    if (const int lines = abstractLines(textWidth)) {
        y += kSpacing + kAbstractGap;
        drawWrapped(painter, oneLine(QString::fromStdString(*paper.abstract)), textFont(),
                    QPointF(left, y), textWidth, lines);
        y += lines * text;
    }

    for (std::size_t i = 0; i < citing.size(); ++i) {
        const QRect line = citationRect(row, i);
        const QRectF inner = QRectF(line).adjusted(0, kCitationPadding, 0, -kCitationPadding);
        drawSymbol(painter, QStringLiteral("arrow.triangle.branch"), Palette::faint(),
                   QRectF(inner.left(), inner.top(), 12, inner.height()), 10);
        const double textLeft = inner.left() + 12 + 6;
        const double available = inner.right() - textLeft;
        const QFont nameFont = citationNameFont(static_cast<int>(i) == hoveredCitation);
        const QString name = oneLine(citing[i].name());
        const double nameWidth =
            std::min(available, QFontMetricsF(nameFont).horizontalAdvance(name));
        painter.setPen(Palette::ink());
        drawElided(painter, name, nameFont, QRectF(textLeft, inner.top(), nameWidth + 1,
                                                   inner.height()));
        const double reasonLeft = textLeft + nameWidth;
        if (available - nameWidth > 1) {
            painter.setPen(Palette::muted());
            drawElided(painter,
                       QStringLiteral("  ") + QString::fromStdString(citing[i].citing.reason),
                       textFont(),
                       QRectF(reasonLeft, inner.top(), inner.right() - reasonLeft,
                              inner.height()));
        }
    }

    paintBookmark(painter, bookmarkRect(row), saved, bookmarkHovered);
    painter.restore();
}

void paintBookmark(QPainter& painter, const QRect& square, bool saved, bool hovered)
{
    RowBackground::paint(painter, square, false, hovered);
    drawSymbol(painter, saved ? QStringLiteral("bookmark.fill") : QStringLiteral("bookmark"),
               saved || hovered ? Palette::ink() : Palette::muted(), square, 13);
}

} // namespace tollin
