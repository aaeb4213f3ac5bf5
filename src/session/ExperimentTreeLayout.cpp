// The rows of the tree: a depth-first walk with lanes and rails. Trees may be as deep as an
// agent keeps branching, so neither the walk nor the subtree sizes recurse.

#include "ExperimentTree.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tollin {

namespace {

using Node = ExperimentTree::Node;
using Line = ExperimentTree::Rail::Line;

// The children of one parent being placed, and how far the placing has come.
struct Frame {
    std::optional<std::string_view> parent;
    int parentLane = 0;
    int depth = 0;
    std::vector<const Experiment*> children;
    bool lastContinues = false;
    std::size_t next = 0;
};

} // namespace

std::vector<Node> ExperimentTree::layOut(const std::vector<Experiment>& experiments,
                                         const std::vector<Run>& runs,
                                         const std::vector<Citation>& citations, bool drawsGraph)
{
    std::vector<const Experiment*> kept;
    std::unordered_set<std::string_view> keptIDs;
    for (const Experiment& experiment : experiments)
        if (!experiment.archived) {
            kept.push_back(&experiment);
            keptIDs.insert(experiment.id);
        }

    std::vector<const Experiment*> roots;
    std::unordered_map<std::string_view, std::vector<const Experiment*>> children;
    for (const Experiment* experiment : kept) {
        if (experiment->parentID && keptIDs.count(*experiment->parentID))
            children[*experiment->parentID].push_back(experiment);
        else
            roots.push_back(experiment);
    }
    std::unordered_map<std::string_view, std::vector<const Run*>> runsOf;
    for (const Run& run : runs)
        if (keptIDs.count(run.experimentID))
            runsOf[run.experimentID].push_back(&run);
    std::unordered_map<std::string_view, std::vector<const Citation*>> citationsOf;
    for (const Citation& citation : citations)
        if (keptIDs.count(citation.experimentID))
            citationsOf[citation.experimentID].push_back(&citation);

    // Subtree sizes: every node reachable from the roots in walk order, then summed from the
    // last to the first, so each child is counted before its parent. Nodes on a loop of
    // parents are never reached and get no row.
    std::unordered_map<std::string_view, int> sizes;
    {
        std::vector<const Experiment*> order;
        std::vector<const Experiment*> pending(roots.rbegin(), roots.rend());
        while (!pending.empty()) {
            const Experiment* experiment = pending.back();
            pending.pop_back();
            order.push_back(experiment);
            if (auto found = children.find(experiment->id); found != children.end())
                pending.insert(pending.end(), found->second.begin(), found->second.end());
        }
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            int size = 1;
            if (auto found = children.find((*it)->id); found != children.end())
                for (const Experiment* child : found->second)
                    size += sizes[child->id];
            sizes[(*it)->id] = size;
        }
    }

    std::vector<Node> rows;
    rows.reserve(kept.size());
    std::vector<Line> open;

    auto frameFor = [&](std::optional<std::string_view> parent, int parentLane, int depth) {
        Frame frame{parent, parentLane, depth, {}, false, 0};
        if (!parent)
            frame.children = roots;
        else if (auto found = children.find(*parent); found != children.end())
            frame.children = found->second;
        if (frame.children.empty())
            return frame;
        // The main line: the largest subtree, the later created among equals.
        std::size_t main = 0;
        for (std::size_t i = 1; i < frame.children.size(); ++i) {
            const Experiment* candidate = frame.children[i];
            const Experiment* chosen = frame.children[main];
            const int candidateSize = sizes[candidate->id];
            const int chosenSize = sizes[chosen->id];
            if (candidateSize > chosenSize ||
                (candidateSize == chosenSize && candidate->createdAt > chosen->createdAt))
                main = i;
        }
        if (drawsGraph && parent && sizes[frame.children[main]->id] >= 2) {
            const Experiment* moved = frame.children[main];
            frame.children.erase(frame.children.begin() + static_cast<std::ptrdiff_t>(main));
            frame.children.push_back(moved);
            frame.lastContinues = true;
        }
        return frame;
    };

    std::vector<Frame> stack;
    stack.push_back(frameFor(std::nullopt, 0, 0));
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.children.size()) {
            stack.pop_back();
            continue;
        }
        const std::size_t i = frame.next++;
        const std::size_t last = frame.children.size() - 1;
        const Experiment* experiment = frame.children[i];

        Node row;
        row.experiment = *experiment;
        row.depth = frame.depth;
        if (auto found = runsOf.find(experiment->id); found != runsOf.end())
            for (const Run* run : found->second)
                row.runs.push_back(*run);
        if (auto found = citationsOf.find(experiment->id); found != citationsOf.end())
            for (const Citation* citation : found->second)
                row.citations.push_back(*citation);
        int laneDown = 0;
        if (frame.parent) {
            const std::string parentID(*frame.parent);
            row.parent = parentID;
            row.lane = frame.lastContinues && i == last ? frame.parentLane : frame.parentLane + 1;
            laneDown = row.lane;
            std::erase_if(open, [&](const Line& line) { return line.owner == parentID; });
            row.rail.goesOn = i != last;
            row.rail.from = Line{frame.parentLane, parentID};
        }
        row.rail.through = open;
        row.rail.down = children.count(experiment->id) > 0;
        if (!drawsGraph) {
            row.lane = frame.depth;
            row.rail = {};
            laneDown = frame.depth;
        }
        const bool down = row.rail.down;
        const std::optional<std::string_view> parent = frame.parent;
        const int parentLane = frame.parentLane;
        const int depth = frame.depth;
        rows.push_back(std::move(row));
        if (parent && i != last)
            open.push_back(Line{parentLane, std::string(*parent)});
        if (down)
            open.push_back(Line{laneDown, experiment->id});
        // `frame` is not used past this point: the push may move it.
        stack.push_back(frameFor(std::string_view(experiment->id), laneDown, depth + 1));
    }
    return rows;
}

} // namespace tollin
