#pragma once

#include "ExperimentTree.h"

#include <QColor>
#include <QString>

#include <limits>
#include <vector>

class QPainter;

namespace tollin {

// The status words of a run: "failed, exit 1", "running", …
QString runStatusText(const Run& run);
// The colour the status words are written in.
QColor runStatusColour(const Run& run);

// The summary of a run's result as one line, empty when it gives none: a key of the result
// may hold a line break, and a row or a run's line has room for one line only.
QString runResultSummary(const Run& run);

// The small status dot of a run, or of no run at all.
struct RunDot {
    enum class Look { ring, live, failed, ended };

    static Look lookOf(const Run* run);
    // Draws the 7-point dot with its top left corner at `topLeft`; `pulse` is the live dot's
    // opacity now.
    static void paint(QPainter& painter, const QPointF& topLeft, const Run* run,
                      double pulse = 1.0);

    static constexpr double diameter = 7;
};

// The geometry and texts of one row of the experiment list, shared by the list that paints them
// and by what measures it.
struct NodeRow {
    static constexpr double height = 28;

    // Where the row's content (its dot) starts.
    static double leading(const ExperimentTree::Node& node, bool graph);
    // The gap above a row: every root after the first, in the graph layout only.
    static double gapAbove(const ExperimentTree::Node& node, int row, bool graph);
    // The result summary the row shows, empty for none.
    static QString summary(const ExperimentTree::Node& node);
    // "Frozen" once a run answered it, else "Provisional".
    static QString accessibleValue(const ExperimentTree::Node& node);

    static constexpr const char* frozenHelp = "A run answered it, so its code is fixed";
};

// How far a list's rows are indented. The graph layout's lanes keep their 12 points: its lines
// meet from row to row and its forks need the room. The indented layout's levels are 14 points
// apart until the deepest row would leave its title less than `minimumTitleWidth`; then every
// level draws closer alike, down to `minimumStep`, and past that the indentation stops growing,
// so a title always keeps a readable width however deep the tree goes.
struct Indentation {
    bool graph = true;
    double step = 14;
    double limit = std::numeric_limits<double>::infinity();

    // The indentation of rows `rowWidth` wide (the row itself, without the list's padding).
    static Indentation of(const std::vector<ExperimentTree::Node>& nodes, bool graph,
                          double rowWidth);
    // Where the row's content (its dot) starts.
    double leading(const ExperimentTree::Node& node) const;

    static constexpr double minimumTitleWidth = 80;
    static constexpr double minimumStep = 4;
};

} // namespace tollin
