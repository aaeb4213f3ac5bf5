/*
 * Scans a picture row by row and stops at the first pixel whose alpha is not 255; a picture
 * without pixels counts as opaque.
 */
#include "ImageOpacity.h"

namespace tollin {

bool isOpaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return false;
    }
    return true;
}

} // namespace tollin
