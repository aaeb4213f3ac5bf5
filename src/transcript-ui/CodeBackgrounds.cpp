/*
 * Paints what lies behind a text document (rounded boxes behind code blocks, thin rules above
 * table rows, chips behind inline code) and then the text itself. Block and character format
 * properties mark what gets a background, and the rectangles come from the laid-out lines, so they
 * follow wrapping and fonts. All of them are in document coordinates, which the painter must
 * already be using. Drawing walks the blocks from top to bottom, asks the rectangle functions
 * about each one near the clip, and leaves the text to the document's layout at the end.
 */
#include "CodeBackgrounds.h"

#include "TextDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tollin {

namespace {

constexpr double blockOverhang = 10;
constexpr double blockRadius = 6;
constexpr double chipRadius = 4;

// The origin of the block's lines in document coordinates (blocks lie in the root frame, whose
// origin is the document's). Asking for the block's bounds lays the document out up to it.
QPointF origin(const QTextDocument& document, const QTextBlock& block)
{
    document.documentLayout()->blockBoundingRect(block);
    return block.layout()->position();
}

// The position counts from the start of the block, while fragments count from the start of the
// document, hence the subtraction. A position in no fragment gives an empty format, which has no
// font size, so chipRects keeps its fixed metrics.
QTextCharFormat formatAt(const QTextBlock& block, int position)
{
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const int start = fragment.position() - block.position();
        if (position >= start && position < start + fragment.length())
            return fragment.charFormat();
    }
    return {};
}

void drawRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                 const QColor& line)
{
    painter.save();
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, fill);
    painter.strokePath(path, QPen(line, 1));
    painter.restore();
}

} // namespace

// Finds the black or white veil that turns Paper into Surface when laid over it, so that code
// keeps the same contrast on other backgrounds too. Per channel, alpha = (surface - paper) /
// (target - paper), averaged. With a light Surface of #f0efec on Paper #fbfaf8 the target is black
// and the channels give about 0.044, 0.044 and 0.048, so alpha is about 0.045.
QColor CodeBackgrounds::codeFill(const AssetCatalogue& catalogue, Appearance appearance)
{
    // Asks for the catalogue's own entries, not the resolved ones: the sum needs a real pair, and
    // if either is missing or invalid the system fill is used whole.
    const auto surface = catalogue.color("Surface", appearance);
    const auto paper = catalogue.color("Paper", appearance);
    if (!surface || !paper || !surface->isValid() || !paper->isValid())
        return systemColor(SystemColor::quaternaryFill, appearance);
    const QColor s = surface->toRgb();
    const QColor p = paper->toRgb();
    const double target = s.lightnessF() < p.lightnessF() ? 0 : 1;
    const double sc[] = {s.redF(), s.greenF(), s.blueF()};
    const double pc[] = {p.redF(), p.greenF(), p.blueF()};
    double sum = 0;
    int used = 0;
    for (int i = 0; i < 3; ++i) {
        // A channel where Paper already equals the target would divide by zero and says nothing
        // about alpha, so it is left out of the average. If all three drop out, alpha is 0.
        if (std::abs(target - pc[i]) >= 0.001) {
            sum += (sc[i] - pc[i]) / (target - pc[i]);
            ++used;
        }
    }
    const double alpha = used == 0 ? 0 : std::clamp(sum / used, 0.0, 1.0);
    return QColor::fromRgbF(float(target), float(target), float(target), float(alpha));
}

std::optional<QRectF> CodeBackgrounds::codeBlockRect(const QTextDocument& document,
                                                     const QTextBlock& block,
                                                     std::optional<double> areaWidth)
{
    const QVariant value = block.blockFormat().property(TextProperty::codeBlock);
    // A block's length counts its separator, so 1 means an empty block.
    if (block.length() <= 1 || value.typeId() != QMetaType::Bool || !value.toBool())
        return std::nullopt;
    const QTextLayout* layout = block.layout();
    // A block that has not been laid out has no lines and gets no box. When drawing, the block's
    // bounds are asked for beforehand, which lays it out.
    if (!layout || layout->lineCount() == 0)
        return std::nullopt;
    const QPointF at = origin(document, block);
    const double top = at.y() + layout->lineAt(0).y() - blockOverhang;
    const QTextLine last = layout->lineAt(layout->lineCount() - 1);
    // The box runs from 10 above the first line to 10 below the last. With the origin at y 100, a
    // first line at 0 and a last line at 30 that is 15 high, it spans 90 to 155.
    const double bottom = at.y() + last.y() + last.height() + blockOverhang;
    // Without an area width the document must have a text width set, as QTextDocument reports -1
    // until then.
    return QRectF(0, top, areaWidth.value_or(document.textWidth()), bottom - top);
}

std::optional<QRectF> CodeBackgrounds::tableRuleRect(const QTextDocument& document,
                                                     const QTextBlock& block,
                                                     std::optional<double> areaWidth)
{
    const QVariant value = block.blockFormat().property(TextProperty::tableRule);
    // An empty line is a row too (an empty first cell): its paragraph holds its line feed.
    // Only an empty last block, which holds nothing, is no row.
    const bool holdsText = block.length() > 1 || block.next().isValid();
    // The property holds the rule's length as a double; a block without the property gives an
    // invalid variant and fails the type check.
    if (!holdsText || value.typeId() != QMetaType::Double)
        return std::nullopt;
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return std::nullopt;
    const QTextBlockFormat format = block.blockFormat();
    const QTextLine first = layout->lineAt(0);
    // The spacing is taken off so that the rule lies above the gap before the row, not against its
    // text.
    const double top = origin(document, block).y() + first.y() -
                       format.doubleProperty(TextProperty::spacingBefore);
    const double indent = format.leftMargin() + format.textIndent();
    // A stacked table's rules run across the width it was laid out at; the person's text is
    // drawn in a bubble as wide as its longest line.
    const double length =
        areaWidth ? std::clamp(*areaWidth - indent, 0.0, value.toDouble()) : value.toDouble();
    // One unit high and centred on the top edge. With an indent of 20, a stored length of 300 and
    // an area of 250, the rule is 230 long. The stored length must not be negative, since
    // std::clamp needs ordered bounds.
    return QRectF(indent, top - 0.5, length, 1);
}

std::vector<QRectF> CodeBackgrounds::chipRects(const QTextDocument& document,
                                               const QTextBlock& block)
{
    std::vector<QRectF> rects;
    const QTextLayout* layout = block.layout();
    if (!layout)
        return rects;
    const QPointF at = origin(document, block);
    // The chip runs of the block, as (start, end) in block positions.
    std::vector<std::pair<int, int>> runs;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.charFormat().boolProperty(TextProperty::codeChip))
            continue;
        const int start = fragment.position() - block.position();
        const int end = start + fragment.length();
        // Qt splits fragments wherever the character format changes, so touching chip fragments
        // are joined: (3, 5) and (5, 9) become one chip (3, 9) with no seam inside.
        if (!runs.empty() && runs.back().second == start)
            runs.back().second = end;
        else
            runs.emplace_back(start, end);
    }
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const int lineStart = line.textStart();
        const int lineEnd = lineStart + line.textLength();
        for (const auto& [runStart, runEnd] : runs) {
            const int p = std::max(runStart, lineStart);
            const int e = std::min(runEnd, lineEnd);
            if (p >= e)
                continue;
            // The font of the code's first character: the run starts with a thin space.
            const QTextCharFormat chipFormat = formatAt(block, std::min(p + 1, e - 1));
            // Used when the format names no font size.
            double ascent = 11;
            double descent = 3;
            if (chipFormat.hasProperty(QTextFormat::FontPointSize) ||
                chipFormat.hasProperty(QTextFormat::FontPixelSize)) {
                const QFontMetricsF metrics(chipFormat.font());
                ascent = metrics.ascent();
                descent = metrics.descent();
            }
            const double x0 = line.cursorToX(p);
            const double x1 = line.cursorToX(e);
            const double baseline = at.y() + line.y() + line.ascent();
            // Sized by the code's font around the baseline, not by the line's height, with 2 to
            // spare above and below: a baseline at 50 with ascent 11 and descent 3 gives a chip
            // from 37 to 55.
            rects.emplace_back(at.x() + x0, baseline - ascent - 2, x1 - x0, ascent + descent + 4);
        }
    }
    return rects;
}

void CodeBackgrounds::draw(QPainter& painter, const QTextDocument& document, const QRectF& clip,
                           const AssetCatalogue& catalogue, Appearance appearance,
                           const QList<QAbstractTextDocumentLayout::Selection>& selections,
                           std::optional<double> areaWidth)
{
    const QColor fill = codeFill(catalogue, appearance);
    const QColor line = catalogue.resolvedColor("Line", appearance);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QRectF bounds = document.documentLayout()->blockBoundingRect(block);
        // A code box reaches 10 past its lines and its outline a little further, so a block just
        // outside the clip may still show an edge inside it.
        if (bounds.bottom() + blockOverhang + 2 < clip.top())
            continue;
        // Blocks follow each other downwards, so none after this one can reach the clip.
        if (bounds.top() - blockOverhang - 2 > clip.bottom())
            break;
        if (auto rect = codeBlockRect(document, block, areaWidth))
            drawRounded(painter, *rect, blockRadius, fill, line);
        if (auto rect = tableRuleRect(document, block, areaWidth))
            painter.fillRect(*rect, line);
        for (const QRectF& rect : chipRects(document, block))
            drawRounded(painter, rect, chipRadius, fill, line);
    }
    // Ends the antialiasing set for the shapes before the text is drawn. The text comes last
    // because the fills would otherwise tint the glyphs and the selection.
    painter.restore();
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    context.selections = selections;
    document.documentLayout()->draw(&painter, context);
}

} // namespace tollin
