/*
 * Turns the point series of one run, or of two being compared, into what a chart panel draws and
 * says: aligned rows, axis ranges and ticks, marker positions, captions and number texts. The work
 * starts at alignedValues, which merges the series into one ascending list of xs and one row per
 * key, all sharing one index. Ranges, ticks, markers, legend and summary are then computed from
 * those rows and xs. A pointer position becomes an index into xs in hoverIndex, markerIndices
 * turns that into one index per run, and legendValue reads the row there. No results are kept
 * between calls.
 */
#include "PanelValues.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tollin {

namespace {

using Panel = TelemetryLayout::Panel;

// printf's %.<precision>e or %.<precision>g, through to_chars so that no locale can put a comma
// where the point goes.
std::string formatted(double value, std::chars_format format, int precision)
{
    // The precisions used here are 2 and 5, so the longest text, such as -1.80e+308, fits well
    // within 64 characters. A much larger precision would need a larger buffer, because the error
    // code is not looked at.
    std::array<char, 64> buffer;
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
    return std::string(buffer.data(), result.ptr);
}

// The whole text as a double, or none.
std::optional<double> readBack(const std::string& text)
{
    double value = 0;
    const char* end = text.data() + text.size();
    // from_chars stops at the first character it cannot use, so the end pointer is compared too:
    // "1.5x" gives none rather than 1.5. A number out of a double's range also gives none.
    const auto result = std::from_chars(text.data(), end, value);
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

std::string integerText(std::int64_t value)
{
    // The longest 64-bit integer takes 20 characters including its minus sign.
    std::array<char, 24> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

std::optional<double> lastPresent(const PanelRow& row)
{
    if (row.values().empty())
        return std::nullopt;
    return row.values().back();
}

// The series of a key, or none.
const TelemetryCharts::Series* seriesOf(const SeriesList& series, const std::string& key)
{
    // The list may hold null pointers, so each is tested before its key is compared.
    const auto found = std::find_if(series.begin(), series.end(),
                                    [&](const auto* one) { return one && one->y == key; });
    return found == series.end() ? nullptr : *found;
}

KeyValueMap keyValueMap(const TelemetryCharts::Series* series, TelemetryLayout::Scale scale)
{
    KeyValueMap map;
    if (!series)
        return map;
    // When the two lists differ in length, the surplus of the longer one has no partner and is
    // left out.
    const std::size_t count = std::min(series->xs.size(), series->ys.size());
    map.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double x = series->xs[i];
        const double y = series->ys[i];
        // A point without a place on the axis would break the order every lookup relies on.
        if (std::isnan(x))
            continue;
        // Written as a negated comparison so that a NaN y is dropped too. On a linear scale a NaN
        // y stays in the map.
        if (scale == TelemetryLayout::Scale::log && !(y > 0))
            continue;
        map.emplace_back(x, y);
    }
    // Series mostly arrive in x order; a stable sort keeps the points of one x in the order
    // written, so the last of them is the one kept.
    const auto byX = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(map.begin(), map.end(), byX))
        std::stable_sort(map.begin(), map.end(), byX);
    // Compacts in place: the first `kept` entries are finished, and a repeated x overwrites the y
    // of the last of them. (1,5) (2,6) (2,7) (3,8) becomes (1,5) (2,7) (3,8).
    std::size_t kept = 0;
    for (std::size_t i = 0; i < map.size(); ++i) {
        if (kept > 0 && map[kept - 1].first == map[i].first)
            map[kept - 1].second = map[i].second;
        else
            map[kept++] = map[i];
    }
    map.resize(kept);
    return map;
}

// A key's points as the merge reads them: ascending, each x once.
struct KeyPoints {
    // Neither pointer owns anything. They point into the series itself or into a list in `made`,
    // so both must outlive the KeyPoints.
    const double* xs = nullptr;
    const double* ys = nullptr;
    std::size_t size = 0;
};

// What keyValueMap would give, read in place when the series already is that (as series almost
// always are): every x a number and above the one before, every y drawable on the scale. Else
// the map is made and kept in `made`.
KeyPoints keyPoints(const TelemetryCharts::Series* series, TelemetryLayout::Scale scale,
                    std::vector<std::vector<double>>& made)
{
    // A key without a series counts as one with no points, which later gives a row of absent
    // entries.
    if (!series)
        return {};
    const std::size_t count = std::min(series->xs.size(), series->ys.size());
    const double* xs = series->xs.data();
    const double* ys = series->ys.data();
    // A NaN x fails the comparison with its neighbour, so only the first needs its own test.
    bool inPlace = count == 0 || !std::isnan(xs[0]);
    for (std::size_t i = 1; inPlace && i < count; ++i)
        inPlace = xs[i - 1] < xs[i];
    if (scale == TelemetryLayout::Scale::log) {
        for (std::size_t i = 0; inPlace && i < count; ++i)
            inPlace = ys[i] > 0;
    }
    if (inPlace)
        return {xs, ys, count};

    const KeyValueMap map = keyValueMap(series, scale);
    std::vector<double> madeXs;
    std::vector<double> madeYs;
    madeXs.reserve(map.size());
    madeYs.reserve(map.size());
    for (const auto& [x, y] : map) {
        madeXs.push_back(x);
        madeYs.push_back(y);
    }
    // The pointers are taken before the moves, which hand the buffers over and leave the local
    // lists empty. When `made` grows it moves its lists as well, so pointers given out for earlier
    // keys stay valid.
    const KeyPoints points{madeXs.data(), madeYs.data(), map.size()};
    // Moved lists keep their data where it is.
    made.push_back(std::move(madeXs));
    made.push_back(std::move(madeYs));
    return points;
}

} // namespace

std::string telemetryValueText(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    const double magnitude = std::fabs(value);
    // Whole numbers below 1e15 are exact both as a double and as a 64-bit integer, so the cast
    // loses nothing. Without the bound a huge value would not fit the integer. Zero leaves here
    // too and never reaches the scientific form below.
    if (value == std::round(value) && magnitude < 1e15)
        return integerText(static_cast<std::int64_t>(value));
    if (magnitude < 0.001 || magnitude >= 1e7)
        return formatted(value, std::chars_format::scientific, 2);
    // Rounds to five significant digits by way of text: 0.123456 becomes 0.12346.
    const double rounded =
        readBack(formatted(value, std::chars_format::general, 5)).value_or(value);
    // The shortest plain decimal that reads back to the rounded value, never an exponent form.
    std::array<char, 400> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), rounded,
                                      std::chars_format::fixed);
    std::string text(buffer.data(), result.ptr);
    // Rounding can produce a whole number: 12345.6 is rounded to 12346 and shown as "12346.0",
    // which tells it apart from a value that really was whole.
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

// The division rounds up, so 65 entries get two words. Each word's `before` stays 0, which is
// right for a row without values.
PanelRow::PanelRow(std::size_t size) : m_size(size), m_words((size + wordBits - 1) / wordBits) {}

PanelRow::PanelRow(std::initializer_list<std::optional<double>> entries)
    : PanelRow(entries.begin(), entries.end())
{}

bool PanelRow::operator==(const PanelRow& other) const
{
    // Given both ends, equal also compares the lengths, so a row is not equal to a longer one that
    // starts the same way.
    return std::equal(begin(), end(), other.begin(), other.end());
}

std::vector<KeyValueMap> keyValueMaps(const SeriesList& series, const Panel& panel)
{
    std::vector<KeyValueMap> maps;
    maps.reserve(panel.y.size());
    // A key without a series still gets an empty map, so map k belongs to key k of the panel.
    for (const std::string& key : panel.y)
        maps.push_back(keyValueMap(seriesOf(series, key), panel.scale));
    return maps;
}

// Merges all keys of both runs in one pass over their ascending xs. With own points at 1 and 3 and
// compared points at 2 and 3, xs is 1, 2, 3; the own row has entries 0 and 2, the compared row
// entries 1 and 2.
PanelValues alignedValues(const Panel& panel, const SeriesList& own,
                          const std::optional<SeriesList>& against)
{
    // The own keys' points, then the compared keys'. Nothing is copied that the series already
    // hold in order: at the reader's limit every fresh page costs more than the merge itself.
    std::vector<std::vector<double>> made;
    // Key k of the panel is at k for the own run and at k + panel.y.size() for the compared one.
    // The split at the end relies on this, so a missing key must still add an empty entry.
    std::vector<KeyPoints> keys;
    for (const SeriesList* list : {&own, against ? &*against : nullptr}) {
        if (!list)
            continue;
        for (const std::string& key : panel.y)
            keys.push_back(keyPoints(seriesOf(*list, key), panel.scale, made));
    }

    // Every key ascends with each x once, so the smallest x ahead of all of them is the next x
    // of the panel. A first walk counts the xs so that every list is made at its size.
    std::vector<std::size_t> next(keys.size());
    // Calls onX once for each distinct x, in ascending order. During the call next[k] is the
    // number of key k's points below x, and so the index of its point at x if it has one; the
    // cursors move on only afterwards.
    const auto walk = [&](auto&& onX) {
        std::fill(next.begin(), next.end(), 0);
        for (;;) {
            // A separate flag is needed because any number, 0 included, can be a real x.
            bool any = false;
            double x = 0;
            for (std::size_t k = 0; k < keys.size(); ++k) {
                if (next[k] < keys[k].size && (!any || keys[k].xs[next[k]] < x)) {
                    x = keys[k].xs[next[k]];
                    any = true;
                }
            }
            if (!any)
                return;
            onX(x);
            for (std::size_t k = 0; k < keys.size(); ++k) {
                // Every key that has this x moves on together, so an x shared by several keys is
                // visited once. Only exactly equal xs are merged.
                if (next[k] < keys[k].size && keys[k].xs[next[k]] == x)
                    ++next[k];
            }
        }
    };
    std::size_t count = 0;
    walk([&](double) { ++count; });

    // Each key's points all land in its row, in order, so its values are its ys as they are;
    // the walk only marks where.
    PanelValues values;
    values.xs.reserve(count);
    std::vector<PanelRow> rows(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        // The row is filled directly instead of through push_back, so size, words and values must
        // be made to agree here and in the second walk.
        rows[k].m_size = count;
        rows[k].m_words.reserve((count + PanelRow::wordBits - 1) / PanelRow::wordBits);
        rows[k].m_values.assign(keys[k].ys, keys[k].ys + keys[k].size);
    }
    walk([&](double x) {
        const std::size_t index = values.xs.size();
        const std::uint64_t bit = std::uint64_t(1) << (index % PanelRow::wordBits);
        values.xs.push_back(x);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            std::vector<PanelRow::Word>& words = rows[k].m_words;
            // True at every 64th index, where a new word begins. next[k] then counts the values at
            // smaller xs, which is what `before` must hold: a key with 10 points among the first
            // 64 xs starts its second word with 10.
            if (bit == 1)
                words.push_back({0, next[k]});
            if (next[k] < keys[k].size && keys[k].xs[next[k]] == x)
                words.back().present |= bit;
        }
    });

    const auto ownEnd = rows.begin() + std::ptrdiff_t(panel.y.size());
    values.own.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(ownEnd));
    // Set whenever a run is compared, even one that has none of the keys; its rows are then wholly
    // absent.
    if (against)
        values.against.emplace(std::make_move_iterator(ownEnd),
                               std::make_move_iterator(rows.end()));
    return values;
}

// Expects ascending xs. A single x of 5 gives 4 to 6, so the axis has a width even without a
// spread of points.
ValueRange xDomain(const std::vector<double>& xs)
{
    if (xs.empty())
        return {-1, 1};
    if (xs.front() < xs.back())
        return {xs.front(), xs.back()};
    return {xs.front() - 1, xs.front() + 1};
}

ValueRange yDomain(const Panel& panel, const std::vector<PanelRow>& own,
                   const std::optional<std::vector<PanelRow>>& against)
{
    std::optional<double> lowest;
    std::optional<double> highest;
    const auto collect = [&](const std::vector<PanelRow>& rows) {
        for (const PanelRow& row : rows) {
            for (const double entry : row.values()) {
                if (!lowest || entry < *lowest)
                    lowest = entry;
                if (!highest || entry > *highest)
                    highest = entry;
            }
        }
    };
    collect(own);
    if (against)
        collect(*against);
    // Without any value the range starts from 0 to 1, which the linear padding widens to -0.1 to
    // 1.1.
    double lo = lowest.value_or(0);
    const double hi = highest.value_or(1);

    ValueRange range;
    if (panel.scale == TelemetryLayout::Scale::linear) {
        // A tenth of the span on each side: 10 to 20 becomes 9 to 21. Equal values have no span,
        // so a tenth of their size is used, but at least 1: a flat 50 gives 45 to 55, a flat 0
        // gives -1 to 1.
        const double pad = lo == hi ? std::max(std::fabs(lo) / 10, 1.0) : (hi - lo) / 10;
        range = {lo - pad, hi + pad};
    } else {
        // Keeps the lower end above zero, where a logarithm exists, also when the fallback 0 was
        // taken.
        lo = std::max(lo, std::numeric_limits<double>::min());
        // On a log scale the padding is a factor: a lone 10 gives 5 to 20.
        range = lo == hi ? ValueRange{lo * 0.5, hi * 2} : ValueRange{lo / 1.2, hi * 1.2};
    }
    // The panel's own limits replace the computed ends after the padding, each independently of
    // the other.
    if (panel.min)
        range.lower = *panel.min;
    if (panel.max)
        range.upper = *panel.max;
    // Fixed limits can meet or cross the other end. The lower one is kept: a minimum of 5 with a
    // maximum of 3 gives 5 to 6.
    if (!(range.lower < range.upper))
        range.upper = range.lower + 1;
    return range;
}

std::vector<double> niceTickValues(ValueRange range, int count)
{
    if (count < 1 || !std::isfinite(range.lower) || !std::isfinite(range.upper))
        return {};
    // The span can overflow to infinity even when both ends are finite, and is zero or negative
    // for equal or reversed ends; the test below catches these.
    const double rough = (range.upper - range.lower) / count;
    if (!(rough > 0) || !std::isfinite(rough))
        return {};
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = rough;
    // Takes the smallest round step not below the rough one. For 0 to 10 with count 4, rough is
    // 2.5 and magnitude 1, so the step is 2.5 and the ticks are 0, 2.5, 5, 7.5 and 10.
    for (double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (factor * magnitude >= rough) {
            step = factor * magnitude;
            break;
        }
    }
    if (!(step > 0) || !std::isfinite(step))
        return {};
    // The first multiple of the step at or above the lower end: 5 for a lower end of 3 and a step
    // of 2.5.
    const double first = step * std::ceil(range.lower / step);
    // Each value is computed from its index, so a step too small to move the sum cannot hold the
    // loop, and a range of a few ulps yields few values rather than endless copies of one.
    std::vector<double> values;
    const int most = 2 * count + 2;
    for (int k = 0; k < most; ++k) {
        const double value = first + k * step;
        if (!std::isfinite(value) || value > range.upper)
            break;
        if (values.empty() || value > values.back())
            values.push_back(value);
    }
    return values;
}

std::vector<double> yTickValues(const Panel& panel, const std::vector<PanelRow>& own,
                                const std::optional<std::vector<PanelRow>>& against, bool compact)
{
    const ValueRange range = yDomain(panel, own, against);
    const int count = compact ? 2 : 4;
    if (panel.scale == TelemetryLayout::Scale::linear)
        return niceTickValues(range, count);

    const double a = std::log10(range.lower);
    // A fixed limit of zero or below has no finite logarithm, and the panel then gets no ticks.
    const double b = std::log10(range.upper);
    if (!std::isfinite(a) || !std::isfinite(b))
        return {};
    std::vector<double> values;
    values.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Ticks sit in the middle of `count` equal slices of the exponent range. For 1 to 10000
        // and count 4 the exponents are 0.5, 1.5, 2.5 and 3.5, which two significant digits turn
        // into 3.2, 32, 320 and 3200.
        const double value = std::pow(10.0, a + (b - a) * (i + 0.5) / count);
        values.push_back(readBack(formatted(value, std::chars_format::general, 2)).value_or(value));
    }
    return values;
}

std::optional<std::size_t> nearestIndex(double x, const std::vector<double>& xs)
{
    if (xs.empty())
        return std::nullopt;
    if (xs.size() == 1)
        return 0;
    // Finds the first element not below x, so the nearest is that one or the one before it. Beyond
    // the last element the index steps back to stay inside the list.
    std::size_t i = std::lower_bound(xs.begin(), xs.end(), x) - xs.begin();
    if (i == xs.size())
        i = xs.size() - 1;
    if (i >= 1 && std::fabs(x - xs[i - 1]) <= std::fabs(xs[i] - x))
        return i - 1;
    return i;
}

std::optional<std::size_t> hoverIndex(const std::optional<TelemetryHover>& hover,
                                      const Panel& panel, bool compact,
                                      const std::vector<double>& xs)
{
    // The axes are compared as optionals, so a hover over a panel without an x key matches other
    // panels without one.
    if (compact || !hover || hover->axis != panel.x || xs.empty())
        return std::nullopt;
    // nearestIndex would settle on an end element for an x outside the list, so such a hover has
    // to be turned away first.
    if (hover->x < xs.front() || hover->x > xs.back())
        return std::nullopt;
    return nearestIndex(hover->x, xs);
}

std::optional<std::size_t> nearestPresentIndex(const PanelRow& row, std::size_t index,
                                               const std::vector<double>& xs)
{
    std::optional<std::size_t> left;
    // Looks left, starting at index - 1; the entry at `index` itself is not considered on either
    // side. Testing before decrementing keeps an index of 0 from wrapping around.
    for (std::size_t i = std::min(index, row.size()); i-- > 0;) {
        if (row.has(i)) {
            left = i;
            break;
        }
    }
    std::optional<std::size_t> right;
    for (std::size_t i = index + 1; i < row.size(); ++i) {
        if (row.has(i)) {
            right = i;
            break;
        }
    }
    if (!left || !right)
        return left ? left : right;
    // Both distances are non-negative because xs ascends; of two equally near entries the left one
    // is taken.
    return xs[index] - xs[*left] <= xs[*right] - xs[index] ? left : right;
}

std::optional<std::size_t> markerIndex(std::size_t hovered, const PanelRow& mine,
                                       const PanelRow& other, const std::vector<double>& xs)
{
    if (hovered < mine.size() && mine.has(hovered))
        return hovered;
    if (hovered < other.size() && other.has(hovered)) {
        // The pairing must hold both ways. With xs 10, 11, 30, mine at 10 and other at 11 and 30,
        // hovering 11 puts my marker at 10. Hovering 30 also finds 10, but from there the other's
        // nearest is 11, so there is no marker.
        const auto nearest = nearestPresentIndex(mine, hovered, xs);
        if (nearest && nearestPresentIndex(other, *nearest, xs) == hovered)
            return nearest;
    }
    return std::nullopt;
}

MarkerIndices markerIndices(std::size_t key, std::size_t hovered, const PanelValues& values)
{
    // Stands in for a key beyond the rows. Its size is 0, so the size tests ahead of has() keep
    // its empty word list from being read.
    static const PanelRow none;
    const PanelRow& own = key < values.own.size() ? values.own[key] : none;
    // With no other run to pair with, a marker appears only where the own run has a point at
    // exactly the hovered x.
    if (!values.against) {
        if (hovered < own.size() && own.has(hovered))
            return {hovered, std::nullopt};
        return {};
    }
    const PanelRow& against = key < values.against->size() ? (*values.against)[key] : none;
    return {markerIndex(hovered, own, against, values.xs),
            markerIndex(hovered, against, own, values.xs)};
}

LegendValue legendValue(const PanelRow& row, bool hoverShown, std::optional<std::size_t> marker)
{
    if (row.values().empty())
        return {};
    // The last value is shown only while nothing is hovered. During a hover without a marker the
    // value is left absent, so that a number from another x is not taken for the hovered one.
    if (!hoverShown)
        return {true, lastPresent(row)};
    if (marker && *marker < row.size())
        return {true, row[*marker]};
    return {true, std::nullopt};
}

std::string axisCaption(const Panel& panel, const std::vector<double>& xs,
                        std::optional<std::size_t> hovered)
{
    std::string caption;
    // With an x key of "step" this reads "step 1200" while hovering and "against step" otherwise.
    // Without a key it reads "point 3" or "against order written".
    if (hovered && *hovered < xs.size())
        caption = panel.x.value_or("point") + " " + telemetryValueText(xs[*hovered]);
    else
        caption = "against " + panel.x.value_or("order written");
    if (panel.scale == TelemetryLayout::Scale::log)
        caption += " \u00b7 log";
    return caption;
}

// Gives the last values key by key, such as "loss 0.25, run 7 0.31; accuracy no points". A
// compared run without points for a key is left out, while the own run is then said to have none.
std::string accessibilitySummary(const Panel& panel, const PanelValues& values,
                                 std::optional<int> comparedNumber)
{
    std::string summary;
    for (std::size_t k = 0; k < panel.y.size(); ++k) {
        if (k > 0)
            summary += "; ";
        summary += panel.y[k] + " ";
        const auto own = k < values.own.size() ? lastPresent(values.own[k]) : std::nullopt;
        summary += own ? telemetryValueText(*own) : "no points";
        if (values.against && k < values.against->size()) {
            if (const auto against = lastPresent((*values.against)[k])) {
                summary += ", run " + integerText(comparedNumber.value_or(0)) + " " +
                           telemetryValueText(*against);
            }
        }
    }
    return summary;
}

std::vector<PlotPoint> columnThinned(const std::vector<PlotPoint>& points, double columnWidth)
{
    if (!(columnWidth > 0) || !std::isfinite(columnWidth))
        return points;
    std::vector<PlotPoint> kept;
    kept.reserve(points.size());
    std::size_t start = 0;
    while (start < points.size()) {
        // floor rather than a cast, so that negative xs also fall into columns of equal width. The
        // inner loop relies on x never falling, which keeps a column's points together.
        const double column = std::floor(points[start].x / columnWidth);
        std::size_t end = start + 1;
        std::size_t low = start;
        std::size_t high = start;
        while (end < points.size() && std::floor(points[end].x / columnWidth) == column) {
            if (points[end].y < points[low].y)
                low = end;
            if (points[end].y > points[high].y)
                high = end;
            ++end;
        }
        // The four indices are in ascending order, so repeats are neighbours and comparing with
        // the previous pick is enough to drop them. Ys of 5, 9, 1, 4, 6 keep indices 0, 1, 2 and
        // 4; a lone point is kept once.
        const std::array<std::size_t, 4> picks{start, std::min(low, high), std::max(low, high),
                                               end - 1};
        for (std::size_t i = 0; i < picks.size(); ++i) {
            if (i == 0 || picks[i] != picks[i - 1])
                kept.push_back(points[picks[i]]);
        }
        start = end;
    }
    return kept;
}

} // namespace tollin
