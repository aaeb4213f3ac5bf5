#pragma once

#include "StyledText.h"

#include <QTextFormat>

#include <memory>
#include <optional>

class QPointF;
class QTextCursor;
class QTextDocument;

namespace tollin {

// The marks of the styled text that the drawing reads back from a QTextDocument.
namespace TextProperty {
enum : int {
    codeChip = QTextFormat::UserProperty + 1, // character: bool
    chipPadding,                              // character: bool
    widthDependent,                           // character: bool
    codeBlock,                                // block: bool
    tableRule,                                // block: double, the rule's length
    spacingBefore,                            // block: double, the design's spacing before
};
}

// Builds the document that lays out and draws styled text at a width. Qt differs from the design
// in four ways that are converted here: a block's indents are a left margin and a first-line offset
// from it; vertical margins of neighbouring blocks collapse to the larger one, where the design
// adds the spacing after one paragraph to the spacing before the next; the first block's top
// margin is dropped, where the design keeps it; and tab positions count from where the line's
// text starts, where the design counts them from the text area's edge (converted for the first
// line, which is where the renderer puts its tabs).
std::unique_ptr<QTextDocument> makeDocument(const StyledText& text, double width);

// Turns a document that makeDocument made from `previous` (or that this function brought to
// read as `previous`) into what makeDocument would make from `text` at the same width, writing
// only the paragraphs from the one before the first that differs, so that the layout of the
// paragraphs above is kept. Gives the number of the first block written again; none, with the
// document untouched, when the texts part within the first two paragraphs: making it anew costs
// no more.
std::optional<int> updateDocument(QTextDocument& document, const StyledText& previous,
                                  const StyledText& text);

// The text a copy of the selection carries: paragraphs and line breaks become line feeds, and the
// thin spaces that pad inline code are left out.
QString copiedText(const QTextCursor& selection);
// The same for the characters from `from` up to `to` of a styled text, as makeDocument lays it
// out.
QString copiedText(const StyledText& text, int from, int to);

// The cursor position nearest a point of a laid-out document (in its own coordinates), at the
// edge of a whole character, or -1 when the document has no layout there. Qt's own hit test takes
// a point over the right part of a character that the font draws in several glyphs (an emoji
// family, a flag or a skin tone in a font without them) for the end of the run of text it is in;
// in a paragraph that runs left to right throughout, that answer is put right.
int positionAt(const QTextDocument& document, const QPointF& point);
// The same from the hit test's answer for that point, where the caller has it already.
int positionAt(const QTextDocument& document, const QPointF& point, int hit);

} // namespace tollin
