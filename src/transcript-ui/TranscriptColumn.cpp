/*
 * Derives the column and text widths from a row's width.
 */
#include "TranscriptColumn.h"

#include <algorithm>
#include <cmath>

namespace tollin {

TranscriptColumn TranscriptColumn::of(double rowWidth)
{
    const double width = std::min(std::max(rowWidth - 80, 120.0), 760.0);
    return {width, std::max(std::floor((rowWidth - width) * 0.5), 40.0)};
}

double TranscriptColumn::userTextLimit(double rowWidth)
{
    // At 200 pixels and below the column stays 120 wide: 120 * 0.8 - 28 = 68.
    if (rowWidth - 80 <= 120)
        return 68;
    return std::min(rowWidth - 80, 760.0) * 0.8 - 28;
}

int roundedWidth(double width)
{
    return int(std::lround(width));
}

} // namespace tollin
