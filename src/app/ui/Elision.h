#pragma once

#include <QString>

namespace tollin {

// The part of a text that eliding it into `width` pixels with the mode can show. No glyph is
// narrower than 2 pixels, so a text longer than a line's worth of characters (a title of megabytes
// from the paper service) is cut where it would have passed the width anyway: eliding the part
// gives what eliding the whole text gives, ellipsis included, and shapes only a line's worth.
QString elisionPart(const QString& text, double width, Qt::TextElideMode mode);

// A text shown on one line: its line breaks and tabs made the spaces between words they stand
// for. Drawn as they are, a line break runs two words together and a line separator starts a
// second line past the row's edge.
QString oneLine(QString text);

} // namespace tollin
