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

// How much of each pixel a line covers, column by column over the rows the line touched, in
// 1/255ths; made without the image, so that the lines of one chart can be worked out side by
// side and laid over it in order afterwards.
class LineCoverage {
public:
    // Lays the colour over the premultiplied ARGB32 image where the line covers it.
    void paint(QImage& image, const QColor& colour) const;
    bool isEmpty() const { return m_runs.empty(); }

private:
    friend LineCoverage chartLineCoverage(const QRect&, const QRect&, const std::vector<PlotPoint>&,
                                          const LineStroke&);
    struct Run {
        int column;         // in the image
        int row;            // the first, in the image
        int count;          // rows
        std::size_t offset; // of the first row's coverage
    };
    std::vector<Run> m_runs;
    std::vector<quint8> m_covered;
};

// The coverage of a line stroked into an image of the given bounds, inside clip (see below).
LineCoverage chartLineCoverage(const QRect& bounds, const QRect& clip,
                               const std::vector<PlotPoint>& points, const LineStroke& stroke);

// Strokes a line into a premultiplied ARGB32 image, inside clip, as the segments of a polyline
// drawn one by one with square-cut ends would be, except that where they overlap the ink does
// not build up (a translucent line does not darken at its joins). Coverage is the exact area of
// each pixel, summed down each column over the rows the line touches only, so a dense line costs
// by its segments and the columns it crosses, never by the chart's area.
void strokeChartLine(QImage& image, const QRect& clip, const std::vector<PlotPoint>& points,
                     const LineStroke& stroke);

} // namespace tollin
