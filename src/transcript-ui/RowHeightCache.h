#pragma once

#include "TranscriptItem.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace tollin {

// The measured height of every item row, valid for one revision of the item at one rounded
// content width. The table asks for heights far more often than items change: those asks are
// lookups. Each item keeps its heights at the last few widths it was measured at, so that a
// window narrowed and widened again, or a side panel opened and closed, measures nothing twice.
class RowHeightCache {
public:
    using Measure = std::function<double(const TranscriptItem&, double width)>;
    // How many widths an item keeps heights for; the least recently measured goes first.
    static constexpr std::size_t widthsKept = 4;

    double height(const TranscriptItem& item, double width, const Measure& measure);
    // The stored height, without measuring.
    std::optional<double> find(const TranscriptItem& item, double width) const;
    void clear() { m_entries.clear(); }
    void forget(const std::string& id) { m_entries.erase(id); }

    std::size_t size() const { return m_entries.size(); }
    int measurements() const { return m_measurements; }

private:
    struct AtWidth {
        int width = 0;
        double height = -1; // none yet
    };
    struct Entry {
        std::int64_t revision = 0;
        std::array<AtWidth, widthsKept> heights; // the latest first
    };
    std::unordered_map<std::string, Entry> m_entries;
    int m_measurements = 0;
};

} // namespace tollin
