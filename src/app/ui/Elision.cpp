/*
 * Trims a text to what one line can show and turns breaks into spaces, working on characters
 * alone, without font metrics.
 */
#include "Elision.h"

#include <algorithm>
#include <cmath>

namespace tollin {

QString elisionPart(const QString& text, double width, Qt::TextElideMode mode)
{
    // A width of 100 keeps 50 + 16 = 66 characters; a negative width counts as zero and keeps 16.
    const qsizetype cap = static_cast<qsizetype>(std::ceil(std::max(width, 0.0) / 2)) + 16;
    if (mode == Qt::ElideNone || text.size() <= cap)
        return text;
    switch (mode) {
    case Qt::ElideLeft:
        return text.right(cap);
    case Qt::ElideMiddle:
        // Each side keeps less than the whole width.
        return text.size() <= 2 * cap ? text : text.left(cap) + text.right(cap);
    default:
        return text.left(cap);
    }
}

QString oneLine(QString text)
{
    for (QChar& c : text)
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    return text;
}

} // namespace tollin
