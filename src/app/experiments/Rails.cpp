#include "Rails.h"

#include "Palette.h"

#include <QPainter>

namespace tollin {

namespace {

QPainterPath segment(double x, double top, double bottom)
{
    QPainterPath path(QPointF(x, top));
    path.lineTo(x, bottom);
    return path;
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
    auto stroke = [&painter](const QPainterPath& path) {
        // Most rail paths are one straight segment.
        if (path.elementCount() == 2 && path.elementAt(1).isLineTo())
            painter.drawLine(QPointF(path.elementAt(0)), QPointF(path.elementAt(1)));
        else
            painter.drawPath(path);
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
