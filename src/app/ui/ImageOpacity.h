#pragma once

#include <QImage>

namespace tollin {

// Whether every pixel of a 32-bit picture is opaque: such a picture can be copied onto a frame
// line by line instead of being blended.
bool isOpaque(const QImage& image);

} // namespace tollin
