#pragma once

#include "PanelValues.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <vector>

namespace tollin {

// How one chart line is stroked, in device pixels: its colour, its width, and its dash pattern
// (lengths drawn and skipped in turn, continued from segment to segment; empty for solid).
struct LineStroke {
    QColor colour;
    double width = 1;
    std::vector<double> dash;
};

// Strokes a line whose x never falls into a premultiplied ARGB32 image, inside clip. The line is
// one shape (flat ends, round joins), so where its segments overlap it is inked once, not once
// per segment. Each column of pixels is covered exactly along y and sampled four times across,
// which costs by the columns the line crosses instead of by its segments: a thousand points over
// a few hundred columns cost what a few hundred points would.
void strokeChartLine(QImage& image, const QRect& clip, const std::vector<PlotPoint>& points,
                     const LineStroke& stroke);

} // namespace tollin
