#pragma once

#include "TelemetryCharts.h"
#include "TelemetryLayout.h"

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tollin {

// The position under the pointer, shared by every chart panel of one telemetry grid.
struct TelemetryHover {
    std::optional<std::string> axis; // the hovered panel's x key; none: the order written
    double x = 0;                    // an x value of the hovered panel
    bool operator==(const TelemetryHover&) const = default;
};

struct PanelValues;
using SeriesList = std::vector<const TelemetryCharts::Series*>;

// One key's values of one run along a panel's x values: an entry per x, absent where the run
// wrote nothing for the key there. Two runs at the reader's limit make rows of hundreds of
// thousands of entries, mostly absent when the runs write at different x values, so a row keeps
// only its present values, in order, and one bit per entry that says whether it has one. A
// value that is not a number is a value like any other.
class PanelRow {
public:
    using value_type = std::optional<double>;
    using size_type = std::size_t;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::optional<double>;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::optional<double>;

        const_iterator() = default;
        std::optional<double> operator*() const { return (*m_row)[m_index]; }
        std::optional<double> operator[](difference_type n) const
        {
            return (*m_row)[std::size_t(difference_type(m_index) + n)];
        }
        const_iterator& operator++() { return ++m_index, *this; }
        const_iterator operator++(int) { return const_iterator(m_row, m_index++); }
        const_iterator& operator--() { return --m_index, *this; }
        const_iterator operator--(int) { return const_iterator(m_row, m_index--); }
        const_iterator& operator+=(difference_type n)
        {
            m_index = std::size_t(difference_type(m_index) + n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const_iterator a, const_iterator b)
        {
            return difference_type(a.m_index) - difference_type(b.m_index);
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }
        auto operator<=>(const const_iterator& other) const { return m_index <=> other.m_index; }

    private:
        friend class PanelRow;
        const_iterator(const PanelRow* row, std::size_t index) : m_row(row), m_index(index) {}
        const PanelRow* m_row = nullptr;
        std::size_t m_index = 0;
    };
    using iterator = const_iterator;

    PanelRow() = default;
    // `size` absent entries.
    explicit PanelRow(std::size_t size);
    PanelRow(std::initializer_list<std::optional<double>> entries);
    // Entries of doubles or of optional doubles.
    template <std::input_iterator Iterator>
    PanelRow(Iterator first, Iterator last)
    {
        for (; first != last; ++first)
            push_back(*first);
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    bool has(std::size_t index) const
    {
        return (m_words[index / wordBits].present >> (index % wordBits)) & 1;
    }
    std::optional<double> operator[](std::size_t index) const
    {
        const Word& word = m_words[index / wordBits];
        const std::uint64_t bit = std::uint64_t(1) << (index % wordBits);
        if (!(word.present & bit))
            return std::nullopt;
        return m_values[word.before + std::size_t(std::popcount(word.present & (bit - 1)))];
    }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_size); }
    // The present values in order.
    const std::vector<double>& values() const { return m_values; }

    void push_back(std::optional<double> entry)
    {
        if (m_size % wordBits == 0)
            m_words.push_back({0, m_values.size()});
        if (entry) {
            m_words.back().present |= std::uint64_t(1) << (m_size % wordBits);
            m_values.push_back(*entry);
        }
        ++m_size;
    }

    // Entry by entry as optional doubles, so a NaN equals nothing, as it would in any list.
    bool operator==(const PanelRow& other) const;

private:
    friend PanelValues alignedValues(const TelemetryLayout::Panel& panel, const SeriesList& own,
                                     const std::optional<SeriesList>& against);

    static constexpr std::size_t wordBits = 64;
    struct Word {
        std::uint64_t present = 0; // bit i: entry 64 × word + i has a value
        std::size_t before = 0;    // values of the entries before this word
    };

    std::size_t m_size = 0;
    std::vector<Word> m_words;
    std::vector<double> m_values;
};

// A key's points keyed by x: ascending, each x once.
using KeyValueMap = std::vector<std::pair<double, double>>;

// Both runs' values of one panel on the x values either of them has, so that a hover, a legend
// and a marker look everything up by one index.
struct PanelValues {
    std::vector<double> xs;                       // ascending, each once
    std::vector<PanelRow> own;                    // one row per key of the panel
    std::optional<std::vector<PanelRow>> against; // present when a run is compared
    bool operator==(const PanelValues&) const = default;
};

struct ValueRange {
    double lower = 0;
    double upper = 0;
    bool operator==(const ValueRange&) const = default;
};

// What a legend shows of one row: nothing when the row has no point at all, else the value at
// the hover's marker or the last one, which may be absent while hovering.
struct LegendValue {
    bool hasPoints = false;
    std::optional<double> value;
    bool operator==(const LegendValue&) const = default;
};

// The one text of a telemetry value in every telemetry view. It never depends on the locale.
std::string telemetryValueText(double value);

// One map per key of the panel, from the first series of that key; on a log scale the points
// that cannot be drawn (not above zero) are left out.
std::vector<KeyValueMap> keyValueMaps(const SeriesList& series,
                                      const TelemetryLayout::Panel& panel);

PanelValues alignedValues(const TelemetryLayout::Panel& panel, const SeriesList& own,
                          const std::optional<SeriesList>& against);

ValueRange xDomain(const std::vector<double>& xs);
ValueRange yDomain(const TelemetryLayout::Panel& panel, const std::vector<PanelRow>& own,
                   const std::optional<std::vector<PanelRow>>& against);

// Round values from lower to upper, about `count` of them, at most 2 × count + 2; none when the
// ends are not finite or the range is too narrow for a step.
std::vector<double> niceTickValues(ValueRange range, int count);

std::vector<double> yTickValues(const TelemetryLayout::Panel& panel,
                                const std::vector<PanelRow>& own,
                                const std::optional<std::vector<PanelRow>>& against, bool compact);

// The index of the element nearest to x; of two equally near, the smaller.
std::optional<std::size_t> nearestIndex(double x, const std::vector<double>& xs);

// Where the grid's hover lands in one panel: none for another axis or beyond the panel's xs.
std::optional<std::size_t> hoverIndex(const std::optional<TelemetryHover>& hover,
                                      const TelemetryLayout::Panel& panel, bool compact,
                                      const std::vector<double>& xs);

std::optional<std::size_t> nearestPresentIndex(const PanelRow& row, std::size_t index,
                                               const std::vector<double>& xs);

// Where one run's marker goes for the hovered index: on its own point there, else on its nearest
// point when that point pairs back with the other run's point at the hovered index.
std::optional<std::size_t> markerIndex(std::size_t hovered, const PanelRow& mine,
                                       const PanelRow& other, const std::vector<double>& xs);

struct MarkerIndices {
    std::optional<std::size_t> own;
    std::optional<std::size_t> against;
    bool operator==(const MarkerIndices&) const = default;
};

MarkerIndices markerIndices(std::size_t key, std::size_t hovered, const PanelValues& values);

LegendValue legendValue(const PanelRow& row, bool hoverShown, std::optional<std::size_t> marker);

std::string axisCaption(const TelemetryLayout::Panel& panel, const std::vector<double>& xs,
                        std::optional<std::size_t> hovered);

std::string accessibilitySummary(const TelemetryLayout::Panel& panel, const PanelValues& values,
                                 std::optional<int> comparedNumber);

// A point of a line as drawn, in pixels.
struct PlotPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PlotPoint&) const = default;
};

// A line whose x never falls, thinned to at most four points per column of columnWidth pixels:
// each column's first, lowest, highest and last point, in drawing order. Of many points in one
// column the eye sees only the span they cover and where the line enters and leaves it, and
// those are all kept, so no spike is lost.
std::vector<PlotPoint> columnThinned(const std::vector<PlotPoint>& points, double columnWidth);

} // namespace tollin
