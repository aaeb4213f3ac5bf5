#include "Rails.h"

#include "Palette.h"

#include <QPainter>

#include <cmath>

namespace tollin {

namespace {

QPainterPath segment(double x, double top, double bottom)
{
    QPainterPath path(QPointF(x, top));
    path.lineTo(x, bottom);
    return path;
}

// The nearest centre of a device pixel.
double pixelCentre(double v)
{
    return std::floor(v) + 0.5;
}

// The nearest centre of a device pixel at or above v.
double raisedPixelCentre(double v)
{
    return std::floor(v - 0.5) + 0.5;
}

// The nearest edge between two device pixels.
double pixelEdge(double v)
{
    return std::round(v);
}

} // namespace

Rails Rails::of(const ExperimentTree::Node& node, int row, const ExperimentTree::Lineage& lineage,
                double height)
{
    Rails rails;
    const double middle = height * 0.5;
    auto add = [&rails](QPainterPath path, bool lit) {
        (lit ? rails.lit : rails.plain).push_back(std::move(path));
    };

    for (const ExperimentTree::Rail::Line& line : node.rail.through)
        add(segment(laneCentre(line.lane), 0, height), lineage.extends(line.owner, row, true));

    if (const auto& from = node.rail.from) {
        const bool litNode = lineage.contains(node.id());
        const double parentX = laneCentre(from->lane);
        if (from->lane == node.lane) {
            add(segment(parentX, 0, middle - 5), litNode);
        } else {
            add(segment(parentX, 0, middle), lineage.extends(from->owner, row, false));
            QPainterPath fork(QPointF(parentX, middle - 5));
            fork.quadTo(QPointF(parentX, middle), QPointF(parentX + 5, middle));
            fork.lineTo(laneCentre(node.lane) - 5, middle);
            add(std::move(fork), litNode);
        }
        if (node.rail.goesOn)
            add(segment(parentX, middle, height), lineage.extends(from->owner, row, true));
    }

    if (node.rail.down)
        add(segment(laneCentre(node.lane), middle + 5, height), lineage.next.count(node.id()) > 0);
    return rails;
}

void Rails::paint(QPainter& painter, const QPointF& origin) const
{
    if (plain.empty() && lit.empty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.translate(origin);
    QPen pen(Palette::faint(), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // One device pixel wide whatever the scale: the raster engine's fast path for thin lines,
    // which a list of ten thousand rows scrolls on.
    pen.setCosmetic(true);
    // A line of one device pixel lies on one column or row of pixels, and a segment ends on
    // the edge between two: at a scale such as 1.5 a lane's centre falls between pixels, where
    // the line would be smeared over two columns at half strength, and where two segments of
    // one rail meet inside a pixel each covers part of it and the rail shows a pale notch.
    const QTransform device = painter.deviceTransform();
    const bool snaps = device.type() <= QTransform::TxScale && device.m11() > 0 && device.m22() > 0;
    const QTransform logical = device.inverted();
    auto stroke = [&](const QPainterPath& path) {
        const QPointF start = path.elementAt(0);
        const QPointF end = path.elementAt(path.elementCount() - 1);
        // Most rail paths are one straight segment.
        if (path.elementCount() == 2 && path.elementAt(1).isLineTo()) {
            if (!snaps) {
                painter.drawLine(start, end);
                return;
            }
            // Every straight rail is vertical.
            const QPointF a = device.map(start);
            const QPointF b = device.map(end);
            const double x = pixelCentre(a.x());
            painter.drawLine(logical.map(QPointF(x, pixelEdge(a.y()))),
                             logical.map(QPointF(x, pixelEdge(b.y()))));
            return;
        }
        if (!snaps) {
            painter.drawPath(path);
            return;
        }
        // A fork leaves a vertical line and ends in a horizontal one: moved whole, so that
        // both lie on pixels and its curve keeps its shape; moved up rather than down, so that
        // it overlaps the line it leaves instead of starting a little below its end.
        const QPointF from = device.map(start);
        const QPointF to = device.map(end);
        painter.drawPath(path.translated((pixelCentre(from.x()) - from.x()) / device.m11(),
                                         (raisedPixelCentre(to.y()) - to.y()) / device.m22()));
    };
    painter.setPen(pen);
    for (const QPainterPath& path : plain)
        stroke(path);
    pen.setColor(Palette::ink());
    painter.setPen(pen);
    for (const QPainterPath& path : lit)
        stroke(path);
    painter.restore();
}

} // namespace tollin
