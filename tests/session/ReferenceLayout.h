#pragma once

// The tree's layout as first built, kept as the reference that the faster layout must answer
// exactly like, row for row and field for field: maps keyed by id, a list of children per node
// copied into each frame, and the open lines held with their owners' ids.

#include "ExperimentTree.h"

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tollin::test {

inline std::vector<ExperimentTree::Node> referenceLayOut(const std::vector<Experiment>& experiments,
                                                         std::vector<Run> runs,
                                                         std::vector<Citation> citations,
                                                         bool drawsGraph)
{
    using Node = ExperimentTree::Node;
    using Line = ExperimentTree::Rail::Line;
    constexpr int kNone = -1;
    struct Frame {
        int parent = kNone;
        int parentLane = 0;
        int depth = 0;
        std::vector<int> children;
        bool lastContinues = false;
        std::size_t next = 0;
    };

    // Everything below works on indices into `kept`; ids are hashed once each.
    std::vector<const Experiment*> kept;
    std::unordered_map<std::string_view, int> indexOf;
    for (const Experiment& experiment : experiments)
        if (!experiment.archived) {
            indexOf.emplace(experiment.id, static_cast<int>(kept.size()));
            kept.push_back(&experiment);
        }
    const int count = static_cast<int>(kept.size());

    std::vector<int> roots;
    std::vector<std::vector<int>> children(count);
    for (int i = 0; i < count; ++i) {
        const Experiment* experiment = kept[i];
        auto parent = experiment->parentID ? indexOf.find(*experiment->parentID) : indexOf.end();
        if (parent != indexOf.end())
            children[parent->second].push_back(i);
        else
            roots.push_back(i);
    }
    // Each run and citation belongs to one node, which gets one row at the most: they are moved
    // into their rows.
    std::vector<std::vector<Run*>> runsOf(count);
    for (Run& run : runs)
        if (auto found = indexOf.find(run.experimentID); found != indexOf.end())
            runsOf[found->second].push_back(&run);
    std::vector<std::vector<Citation*>> citationsOf(count);
    for (Citation& citation : citations)
        if (auto found = indexOf.find(citation.experimentID); found != indexOf.end())
            citationsOf[found->second].push_back(&citation);

    // Subtree sizes: every node reachable from the roots in walk order, then summed from the
    // last to the first, so each child is counted before its parent. Nodes on a loop of
    // parents are never reached and get no row.
    std::vector<int> sizes(count, 1);
    {
        std::vector<int> order;
        order.reserve(count);
        std::vector<int> pending(roots.rbegin(), roots.rend());
        while (!pending.empty()) {
            const int index = pending.back();
            pending.pop_back();
            order.push_back(index);
            pending.insert(pending.end(), children[index].begin(), children[index].end());
        }
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            for (int child : children[*it])
                sizes[*it] += sizes[child];
    }

    std::vector<Node> rows;
    rows.reserve(count);
    std::vector<Line> open;

    auto frameFor = [&](int parent, int parentLane, int depth) {
        Frame frame{parent, parentLane, depth, parent == kNone ? roots : children[parent],
                    false,  0};
        if (frame.children.empty())
            return frame;
        // The main line: the largest subtree, the later created among equals.
        std::size_t main = 0;
        for (std::size_t i = 1; i < frame.children.size(); ++i) {
            const int candidate = frame.children[i];
            const int chosen = frame.children[main];
            if (sizes[candidate] > sizes[chosen] ||
                (sizes[candidate] == sizes[chosen] &&
                 kept[candidate]->createdAt > kept[chosen]->createdAt))
                main = i;
        }
        if (drawsGraph && parent != kNone && sizes[frame.children[main]] >= 2) {
            const int moved = frame.children[main];
            frame.children.erase(frame.children.begin() + static_cast<std::ptrdiff_t>(main));
            frame.children.push_back(moved);
            frame.lastContinues = true;
        }
        return frame;
    };

    std::vector<Frame> stack;
    stack.push_back(frameFor(kNone, 0, 0));
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.children.size()) {
            stack.pop_back();
            continue;
        }
        const std::size_t i = frame.next++;
        const std::size_t last = frame.children.size() - 1;
        const int index = frame.children[i];
        const Experiment* experiment = kept[index];

        Node row;
        row.experiment = *experiment;
        row.depth = frame.depth;
        row.runs.reserve(runsOf[index].size());
        for (Run* run : runsOf[index])
            row.runs.push_back(std::move(*run));
        row.citations.reserve(citationsOf[index].size());
        for (Citation* citation : citationsOf[index])
            row.citations.push_back(std::move(*citation));
        int laneDown = 0;
        if (frame.parent != kNone) {
            const std::string& parentID = kept[frame.parent]->id;
            row.parent = parentID;
            row.lane = frame.lastContinues && i == last ? frame.parentLane : frame.parentLane + 1;
            laneDown = row.lane;
            std::erase_if(open, [&](const Line& line) { return line.owner == parentID; });
            row.rail.goesOn = i != last;
            row.rail.from = Line{frame.parentLane, parentID};
        }
        row.rail.through = open;
        row.rail.down = !children[index].empty();
        if (!drawsGraph) {
            row.lane = frame.depth;
            row.rail = {};
            laneDown = frame.depth;
        }
        const bool down = row.rail.down;
        const int parent = frame.parent;
        const int parentLane = frame.parentLane;
        const int depth = frame.depth;
        rows.push_back(std::move(row));
        if (parent != kNone && i != last)
            open.push_back(Line{parentLane, kept[parent]->id});
        if (down)
            open.push_back(Line{laneDown, experiment->id});
        // `frame` is not used past this point: the push may move it.
        stack.push_back(frameFor(index, laneDown, depth + 1));
    }
    return rows;
}

} // namespace tollin::test
