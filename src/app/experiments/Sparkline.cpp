/*
 * Turns a list of optional samples into a line with a faint area beneath it, scaled against a
 * ceiling the caller chooses. paint asks points for box-relative positions and draws nothing when
 * there are none.
 */
#include "Sparkline.h"

#include "Palette.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tollin {

std::vector<QPointF> Sparkline::points(const std::vector<std::optional<double>>& values,
                                       double ceiling, double width, double height)
{
    const std::size_t n = values.size();
    if (n < 2)
        return {};
    // The step depends on the span, not on the sample count: at width 119 it is 1, so two samples
    // sit at 118 and 119. More than 120 samples start left of zero and are clipped in paint.
    const double step = width / (span - 1);
    std::vector<QPointF> points;
    points.reserve(n);
    double x = width - step * static_cast<double>(n - 1);
    for (const auto& value : values) {
        // A missing sample counts as zero and one above the ceiling stays at the top edge.
        const double fraction = std::min(1.0, value.value_or(0.0) / ceiling);
        points.emplace_back(x, height - fraction * height);
        x += step;
    }
    return points;
}

void Sparkline::paint(QPainter& painter, const QRectF& box,
                      const std::vector<std::optional<double>>& values, double ceiling)
{
    const std::vector<QPointF> line = points(values, ceiling, box.width(), box.height());
    if (line.empty())
        return;
    QPainterPath path(line.front());
    for (std::size_t i = 1; i < line.size(); ++i)
        path.lineTo(line[i]);
    QPainterPath area = path;
    area.lineTo(line.back().x(), box.height());
    area.lineTo(line.front().x(), box.height());
    area.closeSubpath();
    area.setFillRule(Qt::WindingFill);

    painter.save();
    // Clipped before translating, since the box is in the caller's coordinates and the points are
    // not.
    painter.setClipRect(box);
    painter.translate(box.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Palette::ink();
    fill.setAlphaF(0.06);
    painter.fillPath(area, fill);
    painter.strokePath(path, QPen(Palette::muted(), 1));
    painter.restore();
}

} // namespace tollin
