#pragma once

#include <QString>

namespace tollin {

// A tooltip that shows `text` as written. A tooltip reads its text as rich text whenever it looks
// like markup (a tag in its first line, or "&lt;"), so a name from outside such as "<h1>x" or
// "<img src=...>" would be drawn as a heading or a picture. Such a text comes back escaped inside
// a paragraph that keeps its spaces and lines; any other comes back as it is.
QString plainToolTip(const QString& text);

} // namespace tollin
