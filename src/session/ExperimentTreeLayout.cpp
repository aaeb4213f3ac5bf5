// The rows of the tree: a depth-first walk with lanes and rails. Trees may be as deep as an
// agent keeps branching, so neither the walk nor the subtree sizes recurse. The layout runs at
// every read of a watched tree: past the rows themselves it allocates a handful of flat arrays,
// not a list per node.

#include "ExperimentTree.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

namespace tollin {

namespace {

using Node = ExperimentTree::Node;
using Line = ExperimentTree::Rail::Line;
using SharedID = ExperimentTree::SharedID;

constexpr int kNone = -1;

// Ids to the first kept experiment with that id: open addressing over a table at least twice
// as large as the ids, in one allocation.
class IdIndex {
public:
    explicit IdIndex(const std::vector<Experiment*>& kept) : m_kept(kept)
    {
        std::size_t capacity = 16;
        while (capacity < 2 * kept.size())
            capacity *= 2;
        m_mask = capacity - 1;
        m_slots.assign(capacity, kNone);
        for (int i = 0; i < static_cast<int>(kept.size()); ++i)
            if (int& slot = m_slots[probe(kept[i]->id)]; slot == kNone)
                slot = i;
    }

    int find(std::string_view id) const { return m_slots[probe(id)]; }

private:
    // The slot that holds `id`, or the empty one where it would go.
    std::size_t probe(std::string_view id) const
    {
        std::size_t slot = std::hash<std::string_view>{}(id)&m_mask;
        while (m_slots[slot] != kNone && m_kept[m_slots[slot]]->id != id)
            slot = (slot + 1) & m_mask;
        return slot;
    }

    const std::vector<Experiment*>& m_kept;
    std::vector<int> m_slots;
    std::size_t m_mask = 0;
};

// Items grouped by a key in 0 ..< keys, each group in the items' order: group k is
// members[start[k] ..< start[k + 1]]. Items whose key is kNone are in no group.
struct Groups {
    Groups(const std::vector<int>& keyOf, int keys) : start(static_cast<std::size_t>(keys) + 1)
    {
        for (int key : keyOf)
            if (key != kNone)
                ++start[static_cast<std::size_t>(key) + 1];
        for (std::size_t k = 1; k < start.size(); ++k)
            start[k] += start[k - 1];
        members.resize(static_cast<std::size_t>(start.back()));
        std::vector<int> filled(start.begin(), start.end() - 1);
        for (int item = 0; item < static_cast<int>(keyOf.size()); ++item)
            if (const int key = keyOf[item]; key != kNone)
                members[static_cast<std::size_t>(filled[key]++)] = item;
    }

    int begin(int key) const { return start[key]; }
    int end(int key) const { return start[key + 1]; }
    bool empty(int key) const { return begin(key) == end(key); }

    std::vector<int> start;
    std::vector<int> members;
};

// For each record, the kept experiment it belongs to, or kNone.
template <typename Record>
std::vector<int> ownersOf(const std::vector<Record>& records, const IdIndex& index)
{
    std::vector<int> owners;
    owners.reserve(records.size());
    for (const Record& record : records)
        owners.push_back(index.find(record.experimentID));
    return owners;
}

// The children of one parent being placed, members[begin ..< end] of the children groups,
// and how far the placing has come.
struct Frame {
    int parent = kNone;
    int parentLane = 0;
    int depth = 0;
    int begin = 0;
    int end = 0;
    int next = 0;
    bool lastContinues = false;
};

// A line open beside the rows: its lane and the kept experiment that owns it.
struct OpenLine {
    int lane = 0;
    int owner = kNone;
};

} // namespace

std::vector<Node> ExperimentTree::layOut(std::vector<Experiment> experiments, std::vector<Run> runs,
                                         std::vector<Citation> citations, bool drawsGraph)
{
    // Everything below works on indices into `kept`; ids are hashed once each.
    std::vector<Experiment*> kept;
    kept.reserve(experiments.size());
    for (Experiment& experiment : experiments)
        if (!experiment.archived)
            kept.push_back(&experiment);
    const int count = static_cast<int>(kept.size());
    const IdIndex index(kept);

    // The roots are the children of the extra key `count`.
    const int roots = count;
    std::vector<int> parentOf(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int parent = kept[i]->parentID ? index.find(*kept[i]->parentID) : kNone;
        parentOf[i] = parent == kNone ? roots : parent;
    }
    Groups children(parentOf, count + 1);
    // Each run and citation belongs to one node, which gets one row at the most: they are moved
    // into their rows.
    const Groups runsOf(ownersOf(runs, index), count);
    const Groups citationsOf(ownersOf(citations, index), count);

    // Subtree sizes: every node reachable from the roots in walk order, then summed from the
    // last to the first, so each child is counted before its parent. Nodes on a loop of
    // parents are never reached and get no row.
    std::vector<int> sizes(static_cast<std::size_t>(count), 1);
    {
        std::vector<int> order;
        order.reserve(static_cast<std::size_t>(count));
        std::vector<int> pending(children.members.begin() + children.begin(roots),
                                 children.members.begin() + children.end(roots));
        std::reverse(pending.begin(), pending.end());
        while (!pending.empty()) {
            const int node = pending.back();
            pending.pop_back();
            order.push_back(node);
            pending.insert(pending.end(), children.members.begin() + children.begin(node),
                           children.members.begin() + children.end(node));
        }
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            if (const int parent = parentOf[*it]; parent != roots)
                sizes[parent] += sizes[*it];
    }

    std::vector<Node> rows;
    rows.reserve(static_cast<std::size_t>(count));
    std::vector<OpenLine> open;
    // The ids the rows name as a parent or a line's owner, made once each when the node's own
    // row is placed, before any row under it.
    std::vector<SharedID> named(static_cast<std::size_t>(count));

    auto frameFor = [&](int parent, int parentLane, int depth) {
        const int key = parent == kNone ? roots : parent;
        Frame frame{
            parent, parentLane, depth, children.begin(key), children.end(key), children.begin(key),
            false};
        if (frame.begin == frame.end)
            return frame;
        // The main line: the largest subtree, the later created among equals.
        int* const first = children.members.data() + frame.begin;
        int* const last = children.members.data() + frame.end;
        int* main = first;
        for (int* candidate = first + 1; candidate != last; ++candidate)
            if (sizes[*candidate] > sizes[*main] ||
                (sizes[*candidate] == sizes[*main] &&
                 kept[*candidate]->createdAt > kept[*main]->createdAt))
                main = candidate;
        // Each parent's children are placed once, so they are reordered where they lie.
        if (drawsGraph && parent != kNone && sizes[*main] >= 2) {
            std::rotate(main, main + 1, last);
            frame.lastContinues = true;
        }
        return frame;
    };

    std::vector<Frame> stack;
    stack.push_back(frameFor(kNone, 0, 0));
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.end) {
            stack.pop_back();
            continue;
        }
        const int position = frame.next++;
        const bool isLast = position == frame.end - 1;
        const int node = children.members[position];
        Experiment* const experiment = kept[node];
        const int parent = frame.parent;
        const int parentLane = frame.parentLane;
        const int depth = frame.depth;
        const bool down = !children.empty(node);

        Node& row = rows.emplace_back();
        // Each experiment gets one row at the most, and nothing reads its strings once it is
        // placed: it is moved into its row.
        if (down)
            named[node] = SharedID(experiment->id);
        row.experiment = std::move(*experiment);
        row.depth = depth;
        row.runs.reserve(static_cast<std::size_t>(runsOf.end(node) - runsOf.begin(node)));
        for (int run = runsOf.begin(node); run < runsOf.end(node); ++run)
            row.runs.push_back(std::move(runs[runsOf.members[run]]));
        row.citations.reserve(
            static_cast<std::size_t>(citationsOf.end(node) - citationsOf.begin(node)));
        for (int citation = citationsOf.begin(node); citation < citationsOf.end(node); ++citation)
            row.citations.push_back(std::move(citations[citationsOf.members[citation]]));
        if (parent != kNone)
            row.parent = named[parent];

        int laneDown = depth;
        if (drawsGraph) {
            laneDown = 0;
            if (parent != kNone) {
                laneDown = frame.lastContinues && isLast ? parentLane : parentLane + 1;
                std::erase_if(open, [&](const OpenLine& line) { return line.owner == parent; });
                row.rail.goesOn = !isLast;
                row.rail.from = Line{parentLane, named[parent]};
            }
            row.rail.through.reserve(open.size());
            for (const OpenLine& line : open)
                row.rail.through.push_back(Line{line.lane, named[line.owner]});
            row.rail.down = down;
            if (parent != kNone && !isLast)
                open.push_back(OpenLine{parentLane, parent});
            if (down)
                open.push_back(OpenLine{laneDown, node});
        }
        row.lane = laneDown;
        // `frame` is not used past this point: the push may move it.
        stack.push_back(frameFor(node, laneDown, depth + 1));
    }
    return rows;
}

} // namespace tollin
