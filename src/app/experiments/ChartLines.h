#pragma once

#include "PanelValues.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <limits>
#include <vector>

namespace tollin {

// How one chart line is stroked, in device pixels: its colour, its width, and its dash pattern
// (lengths drawn and skipped in turn, continued from segment to segment; empty for solid).
struct LineStroke {
    QColor colour;
    double width = 1;
    std::vector<double> dash;
};

// Strokes a line into a premultiplied ARGB32 image, inside clip, as the segments of a polyline
// drawn one by one with square-cut ends would be, except that where they overlap the ink does
// not build up (a translucent line does not darken at its joins). Coverage is the exact area of
// each pixel, summed down each column over the rows the line touches only, so a dense line costs
// by its segments and the columns it crosses, never by the chart's area; only a short piece that
// stands nearly upright (a dash of a steep line) is drawn as the upright rectangle of its area,
// no pixel of it off by more than an eighth.
//
// Only the image's device columns from `from` up to (not including) `to` are written; the line is
// worked out all the same as for the whole clip, so a line stroked in strips of columns, each on
// a thread of its own, comes out pixel for pixel as the line stroked at once. A piece of the line
// wholly outside the columns is passed over at the cost of a comparison.
struct ColumnSpan {
    int from = std::numeric_limits<int>::min();
    int to = std::numeric_limits<int>::max();
};
void strokeChartLine(QImage& image, const QRect& clip, const std::vector<PlotPoint>& points,
                     const LineStroke& stroke, ColumnSpan columns = {});

} // namespace tollin
