/*
 * Looks up a row's height by item id, revision and rounded width, and calls the caller's measure
 * function on a miss. The result goes to the front of the item's slots, where find meets it first.
 */
#include "RowHeightCache.h"

#include "TranscriptColumn.h"

#include <algorithm>

namespace tollin {

std::optional<double> RowHeightCache::find(const TranscriptItem& item, double width) const
{
    const auto found = m_entries.find(item.id());
    if (found == m_entries.end() || found->second.revision != item.revision)
        return std::nullopt;
    const int rounded = roundedWidth(width);
    for (const AtWidth& at : found->second.heights)
        if (at.height >= 0 && at.width == rounded)
            return at.height;
    return std::nullopt;
}

double RowHeightCache::height(const TranscriptItem& item, double width, const Measure& measure)
{
    if (const auto known = find(item, width))
        return *known;
    const double height = measure(item, width);
    ++m_measurements;
    Entry& entry = m_entries[item.id()];
    // Heights of another revision are dropped together, so one entry never mixes revisions.
    if (entry.revision != item.revision)
        entry = Entry{item.revision, {}};
    // Shifts the slots back by one; the last, measured longest ago, is overwritten.
    std::move_backward(entry.heights.begin(), entry.heights.end() - 1, entry.heights.end());
    entry.heights.front() = {roundedWidth(width), height};
    return height;
}

} // namespace tollin
