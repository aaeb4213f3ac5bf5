#pragma once

#include "TranscriptItem.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace tollin {

// The measured height of every item row, valid for one revision of the item at one rounded
// content width. The table asks for heights far more often than items change: those asks are
// lookups. Entries are never dropped one by one; the owner clears all when the width changes.
class RowHeightCache {
public:
    using Measure = std::function<double(const TranscriptItem&, double width)>;

    double height(const TranscriptItem& item, double width, const Measure& measure);
    void clear() { m_entries.clear(); }

    std::size_t size() const { return m_entries.size(); }
    int measurements() const { return m_measurements; }

private:
    struct Entry {
        std::int64_t revision = 0;
        int width = 0;
        double height = 0;
    };
    std::unordered_map<std::string, Entry> m_entries;
    int m_measurements = 0;
};

} // namespace tollin
