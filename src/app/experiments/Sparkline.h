#pragma once

#include <QPointF>
#include <QRectF>

#include <optional>
#include <vector>

class QPainter;

namespace tollin {

// A small line of recent samples, newest at the right edge, spaced so that the most samples the
// tree keeps (120) span the width exactly.
struct Sparkline {
    // The points of the line in a w × h box; none with fewer than two values.
    static std::vector<QPointF> points(const std::vector<std::optional<double>>& values,
                                       double ceiling, double width, double height);
    // The faint area under the line, then the line itself, inside `box`.
    static void paint(QPainter& painter, const QRectF& box,
                      const std::vector<std::optional<double>>& values, double ceiling);

    static constexpr int span = 120;
};

} // namespace tollin
