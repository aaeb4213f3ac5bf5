#include "RowHeightCache.h"

#include "TranscriptColumn.h"

namespace tollin {

double RowHeightCache::height(const TranscriptItem& item, double width, const Measure& measure)
{
    const int rounded = roundedWidth(width);
    auto found = m_entries.find(item.id());
    if (found != m_entries.end() && found->second.revision == item.revision &&
        found->second.width == rounded) {
        return found->second.height;
    }
    const double height = measure(item, width);
    ++m_measurements;
    m_entries.insert_or_assign(item.id(), Entry{item.revision, rounded, height});
    return height;
}

} // namespace tollin
