/*
 * Turns runs and tree nodes into what a row shows: status words and colour, a one-line result, the
 * dot and where its content starts. The status colour and the dot's look each sort runs by
 * Run::Status, so a new status needs a place in both switches. Indentation::of looks at all nodes
 * first to settle one step and limit, which Indentation::leading then applies to single rows; in
 * the graph layout it hands over to NodeRow::leading, which ignores the row's width.
 */
#include "NodeRows.h"

#include "Elision.h"
#include "Palette.h"
#include "StatusDot.h"

#include <QPainter>

#include <algorithm>

namespace tollin {

QString runStatusText(const Run& run)
{
    QString text = QString::fromUtf8(statusText(run.status).data(),
                                     static_cast<int>(statusText(run.status).size()));
    // A cancelled run keeps its bare status words even if it carries an exit code.
    const bool ended = run.status == Run::Status::succeeded || run.status == Run::Status::failed;
    if (ended && run.exitCode)
        text += QStringLiteral(", exit %1").arg(*run.exitCode);
    return text;
}

QColor runStatusColour(const Run& run)
{
    switch (run.status) {
    case Run::Status::queued:
    case Run::Status::running:
        return Palette::live();
    case Run::Status::failed:
        return Palette::failed();
    case Run::Status::succeeded:
    case Run::Status::cancelled:
        break;
    }
    return Palette::muted();
}

QString runResultSummary(const Run& run)
{
    const auto text = ExperimentTree::resultSummary(run);
    return text ? oneLine(QString::fromStdString(*text)) : QString();
}

RunDot::Look RunDot::lookOf(const Run* run)
{
    if (!run)
        return Look::ring;
    switch (run->status) {
    case Run::Status::queued:
    case Run::Status::running:
        return Look::live;
    case Run::Status::failed:
        return Look::failed;
    case Run::Status::succeeded:
    case Run::Status::cancelled:
        break;
    }
    return Look::ended;
}

void RunDot::paint(QPainter& painter, const QPointF& topLeft, const Run* run, double pulse)
{
    const QRectF frame(topLeft, QSizeF(diameter, diameter));
    switch (lookOf(run)) {
    case Look::live:
        StatusDot::paint(painter, topLeft, StatusDot::State::live, pulse);
        return;
    case Look::failed:
        StatusDot::paint(painter, topLeft, StatusDot::State::failed, 1.0);
        return;
    case Look::ring:
    case Look::ended:
        break;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (lookOf(run) == Look::ring) {
        painter.setPen(QPen(Palette::faint(), 1));
        painter.setBrush(Qt::NoBrush);
        // Half the pen's width is taken off each side, so the ring's stroke stays within the 7
        // points the filled dot covers.
        painter.drawEllipse(frame.adjusted(0.5, 0.5, -0.5, -0.5));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::faint());
        painter.drawEllipse(frame);
    }
    painter.restore();
}

// In the graph layout this has to agree with Rails::laneCentre: lane 2 starts at 32, and half a
// dot further, 35.5, is where the rail runs.
double NodeRow::leading(const ExperimentTree::Node& node, bool graph)
{
    return (graph ? 12.0 : 14.0) * node.lane + 8;
}

Indentation Indentation::of(const std::vector<ExperimentTree::Node>& nodes, bool graph,
                            double rowWidth)
{
    Indentation indentation;
    indentation.graph = graph;
    if (graph)
        return indentation;
    int deepest = 0;
    for (const ExperimentTree::Node& node : nodes)
        deepest = std::max(deepest, node.lane);
    // Right of the indentation: the leading 8, the dot, a gap, the title, a gap and the lock
    // with its gap (kept for every row, so that rows with and without one indent alike).
    const double rest = 8 + RunDot::diameter + 8 + minimumTitleWidth + 8 + 9 + 8;
    // The fixed parts add up to 128, so a row 240 wide leaves 112. A deepest lane of 10 gives a
    // step of 11.2; one of 40 would give 2.8, is held at 4, and reaches the limit at lane 28.
    const double room = std::max(0.0, rowWidth - rest);
    indentation.limit = room;
    // With no nested row there is nothing to divide by, and the default step stays.
    if (deepest > 0)
        indentation.step = std::clamp(room / deepest, minimumStep, 14.0);
    return indentation;
}

double Indentation::leading(const ExperimentTree::Node& node) const
{
    if (graph)
        return NodeRow::leading(node, true);
    return std::min(step * node.lane, limit) + 8;
}

double NodeRow::gapAbove(const ExperimentTree::Node& node, int row, bool graph)
{
    return graph && row > 0 && !node.rail.from ? 8 : 0;
}

QString NodeRow::summary(const ExperimentTree::Node& node)
{
    const Run* run = node.latestResultRun();
    if (!run)
        return {};
    return runResultSummary(*run);
}

QString NodeRow::accessibleValue(const ExperimentTree::Node& node)
{
    return node.hasResult() ? QStringLiteral("Frozen") : QStringLiteral("Provisional");
}

} // namespace tollin
