#pragma once

#include "AssetCatalogue.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QRectF>

#include <optional>
#include <vector>

class QPainter;
class QTextBlock;
class QTextDocument;

namespace tollin {

// The decorations drawn behind a laid-out document's text: a rounded background for each code
// block, a rule above each table line that asks for one, and a rounded chip behind each run of
// inline code on each line. Rectangles are in document coordinates.
namespace CodeBackgrounds {

// A grey (black or white at an alpha) that, over "Paper", shows "Surface"; the quaternary fill
// when either colour is missing.
QColor codeFill(const AssetCatalogue& catalogue, Appearance appearance);

// The block's background: from 10 above its first line to 10 below its last, across the whole
// width of the area the text is drawn in, which is the document's text width unless given (a
// text drawn narrower than it was laid out, as wide as its longest line).
std::optional<QRectF> codeBlockRect(const QTextDocument& document, const QTextBlock& block,
                                    std::optional<double> areaWidth = std::nullopt);

// The rule above a table line: 1 high, centred on the top of the paragraph's spacing before,
// from the first line's indent, as long as the rule's length; when the width of the area the
// text is drawn in is given (as for codeBlockRect), never past that area's right edge.
std::optional<QRectF> tableRuleRect(const QTextDocument& document, const QTextBlock& block,
                                    std::optional<double> areaWidth = std::nullopt);

// One chip per run of inline code per line: from 2 above the code font's ascent to 2 below its
// descent, across the run with no padding.
std::vector<QRectF> chipRects(const QTextDocument& document, const QTextBlock& block);

// Draws every block's decorations in `clip` (fill, then outline or rule, then chips), then the
// document's text over them, with the selections (a selection, search marks) drawn as the text
// is, so that they never have to be written into a document that others share. The area's
// width is that of codeBlockRect.
void draw(QPainter& painter, const QTextDocument& document, const QRectF& clip,
          const AssetCatalogue& catalogue, Appearance appearance,
          const QList<QAbstractTextDocumentLayout::Selection>& selections = {},
          std::optional<double> areaWidth = std::nullopt);

} // namespace CodeBackgrounds

} // namespace tollin
