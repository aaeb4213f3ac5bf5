#pragma once

#include "ExperimentTree.h"

#include <QPainterPath>

#include <vector>

class QPainter;

namespace tollin {

// The tree lines behind one row of the graph layout. The layout has already decided every line
// (ExperimentTree::Rail); this only turns them into paths, and lights those on the way from the
// root down to the selection so the selection's ancestry reads at a glance.
struct Rails {
    std::vector<QPainterPath> plain;
    std::vector<QPainterPath> lit;

    // Horizontal distance between lanes and the row height the lines are drawn for.
    static constexpr double laneWidth = 12;
    static constexpr double rowHeight = 28;

    // The centre of a lane's dot, from the row's leading edge.
    static double laneCentre(int lane) { return lane * laneWidth + 8 + 3.5; }

    // The paths of one row, in the order they are stroked; `height` is the row's.
    static Rails of(const ExperimentTree::Node& node, int row,
                    const ExperimentTree::Lineage& lineage, double height = rowHeight);

    // Strokes the plain paths faint, then the lit ones in ink over them, offset to `origin`.
    void paint(QPainter& painter, const QPointF& origin) const;
};

} // namespace tollin
