#include "ChartLines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tollin {

namespace {

struct Bounds {
    double left, top, right, bottom;
};

// The part of the segment from a to b inside the bounds, as fractions of it; false when none.
bool inside(PlotPoint a, PlotPoint b, const Bounds& bounds, double& from, double& to)
{
    from = 0;
    to = 1;
    const auto within = [&](PlotPoint p) {
        return p.x >= bounds.left && p.x <= bounds.right && p.y >= bounds.top &&
               p.y <= bounds.bottom;
    };
    // Most segments of a chart lie wholly inside: no cut to work out.
    if (within(a) && within(b))
        return true;
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const std::array<std::pair<double, double>, 4> sides{{{-dx, a.x - bounds.left},
                                                          {dx, bounds.right - a.x},
                                                          {-dy, a.y - bounds.top},
                                                          {dy, bounds.bottom - a.y}}};
    for (const auto& [p, q] : sides) {
        if (p == 0) {
            if (q < 0)
                return false;
            continue;
        }
        const double t = q / p;
        if (p < 0)
            from = std::max(from, t);
        else
            to = std::min(to, t);
    }
    return from < to;
}

// Calls drawn(a, b, way) for each drawn stretch of the line within the bounds, way being the
// unit direction of its segment: every segment of a solid line; the dashes of a dashed one,
// whose pattern runs on across the line's vertices.
// What lies outside the bounds is passed over (the pattern's phase still runs on), so a point
// far off the chart costs no more than one at its edge.
// Segments wholly left of `leftmost` or right of `rightmost` draw nothing either.
template <typename Drawn>
void forEachDash(const std::vector<PlotPoint>& points, const std::vector<double>& dash,
                 const Bounds& bounds, double leftmost, double rightmost, Drawn&& drawn)
{
    double period = 0;
    for (double length : dash)
        period += length;
    const bool solid = dash.empty() || dash.size() % 2 != 0 || !std::isfinite(period) ||
                       std::any_of(dash.begin(), dash.end(), [](double l) { return !(l > 0); });
    std::size_t index = 0;
    double left = solid ? 0 : dash[0];
    // On to the pattern's next length, without a division: the pattern steps at every dash.
    const auto next = [&] {
        if (++index == dash.size())
            index = 0;
    };
    const auto skip = [&](double distance) {
        if (distance < left) {
            left -= distance;
            return;
        }
        distance = std::fmod(distance - left, period);
        next();
        while (distance >= dash[index]) {
            distance -= dash[index];
            next();
        }
        left = dash[index] - distance;
    };
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const PlotPoint a = points[i];
        const PlotPoint b = points[i + 1];
        // A segment away from the columns drawn draws nothing, but a dashed one still runs the
        // pattern on, by the same steps as one drawn.
        const bool away = std::max(a.x, b.x) < leftmost || std::min(a.x, b.x) > rightmost;
        if (solid && away)
            continue;
        const auto at = [&](double t) {
            return PlotPoint{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
        };
        double first = 0;
        double last = 0;
        const bool shown = inside(a, b, bounds, first, last);
        if (solid && !shown)
            continue;
        const double length = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
        // Every piece of a segment runs its way: its direction is worked out once.
        const PlotPoint way =
            length > 0 ? PlotPoint{(b.x - a.x) / length, (b.y - a.y) / length} : PlotPoint{0, 0};
        const auto along = [&](double distance) {
            return PlotPoint{a.x + way.x * distance, a.y + way.y * distance};
        };
        const auto piece = [&](PlotPoint from, PlotPoint to, double size) {
            if (size > 1e-9 && !away)
                drawn(from, to, way);
        };
        if (solid) {
            piece(first > 0 ? at(first) : a, last < 1 ? at(last) : b, (last - first) * length);
            continue;
        }
        if (!shown) {
            skip(length);
            continue;
        }
        skip(first * length);
        double from = first * length;
        const double end = last * length;
        while (end - from > left) {
            if (index % 2 == 0)
                piece(along(from), along(from + left), left);
            from += left;
            next();
            left = dash[index];
        }
        if (index % 2 == 0 && end > from)
            piece(along(from), along(end), end - from);
        left -= end - from;
        skip(length - end);
    }
}

// The groups' vectors (below) pass only between this file's functions, inlined into one another,
// so GCC's note that passing them changes with the instruction set does not concern them.
#pragma GCC diagnostic ignored "-Wpsabi"

// Each 8-bit channel of a premultiplied pixel times a / 255, rounded, two channels at a time; of
// one pixel, or of eight side by side (the same arithmetic in each lane).
template <typename Pixels> [[gnu::always_inline]] inline Pixels scaled(Pixels pixel, Pixels a)
{
    Pixels redBlue = (pixel & 0xff00ff) * a;
    redBlue = ((redBlue + ((redBlue >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    Pixels alphaGreen = ((pixel >> 8) & 0xff00ff) * a;
    alphaGreen = (alphaGreen + ((alphaGreen >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return alphaGreen | redBlue;
}

// Source-over of a premultiplied colour at a coverage of 0 to 255 onto a premultiplied pixel;
// at 0 the pixel stays as it was, and at 255 an opaque colour is the colour itself.
template <typename Pixels>
[[gnu::always_inline]] inline Pixels blended(Pixels under, Pixels colour, Pixels coverage)
{
    const Pixels over = scaled(colour, coverage);
    return over + scaled(under, 255 - (over >> 24));
}

// A cell: a signed amount in fixed point, kept modulo 2^32. Added up in that arithmetic, the
// cells of a column give each pixel's coverage exactly as long as it lies within ±2^31, that is
// up to 32,768 layers of line over one pixel; what overflows on the way comes back.
using Cell = std::uint32_t;

// The cells of a column are kept beside those of seven more, row by row, so that eight columns
// are summed at once and lay their colour on eight pixels side by side.
constexpr int kGroup = 8;
// A row of a group: the cells of its eight columns, or their sums.
using GroupRow = Cell __attribute__((vector_size(kGroup * sizeof(Cell))));
using SignedGroupRow = std::int32_t __attribute__((vector_size(kGroup * sizeof(Cell))));
using Pixels = std::uint32_t __attribute__((vector_size(kGroup * sizeof(std::uint32_t))));

// A whole pixel's coverage in the cells' fixed point. Each edge's share is cut to whole units, so
// below a shape a column's sum may keep a unit or so for each of its edges where it should come
// back to zero; a pixel's 8-bit value moves only at 128 units.
constexpr int kBits = 16;
constexpr Cell kWhole = Cell(1) << kBits;

// The coverage, 0 to 255, of a column's sum: its size taken up to a whole pixel, rounded; of one
// column (Signed: std::int32_t) or of a group's (SignedGroupRow), the sum read as Signed.
template <typename Signed, typename Sums> [[gnu::always_inline]] inline Sums alphaOf(Sums sum)
{
    const Sums size = Signed(sum) < 0 ? -sum : sum;
    const Sums covered = size < kWhole ? size : kWhole;
    return (covered * 255 + kWhole / 2) >> kBits;
}

// Sums a group of eight columns from row low down to row high, laying the colour over the
// image's rows low to shown at pixels (the group's first pixel in row 0), and leaves the cells
// zero. The rows between the columns' own ranges are covered by none, and come out as they were.
[[gnu::target_clones("avx2", "default")]] void resolveGroup(Cell* cells, int low, int shown,
                                                            int high, uchar* pixels,
                                                            qsizetype stride, quint32 colour)
{
    const Pixels colours = Pixels{} + colour;
    const GroupRow none{};
    GroupRow step{};
    GroupRow sum{};
    int row = low;
    for (uchar* at = pixels + qsizetype(low) * stride; row <= shown; ++row, at += stride) {
        GroupRow cell;
        std::memcpy(&cell, cells + std::size_t(row) * kGroup, sizeof cell);
        std::memcpy(cells + std::size_t(row) * kGroup, &none, sizeof none);
        step += cell;
        sum += step;
        const Pixels alpha = alphaOf<SignedGroupRow>(sum);
        Pixels under;
        std::memcpy(&under, at, sizeof under);
        const Pixels out = blended(under, colours, alpha);
        std::memcpy(at, &out, sizeof out);
    }
    for (; row <= high; ++row)
        std::memcpy(cells + std::size_t(row) * kGroup, &none, sizeof none);
}

// The signed area each edge of the shape leaves in the cells of one column of pixels, summed
// down the column afterwards into each pixel's coverage (the accumulation method of font
// rasterizers, turned on its side: a line chart is narrow in each column, so a column is summed
// only over the rows its edges touched).
//
// The cells hold the area's second difference down the column, in fixed point, and are summed
// twice: an edge's share of a column then costs the same few writes however many rows it
// crosses, and the sums come out the same in whatever order the edges were laid down.
class Coverage {
public:
    // The cells are kept from line to line (each line leaves them zero again): a fresh buffer
    // the size of a chart costs more in page faults than the line costs to draw.
    // Only the columns from first up to end are laid down and resolved.
    Coverage(int height, int first, int end)
        : m_height(height), m_first(first), m_end(end), m_rows(std::size_t(height) + 3),
          m_groups(std::size_t(end - first + kGroup - 1) / kGroup), m_cells(scratch()),
          m_low(m_groups, height + 3), m_high(m_groups, -1)
    {
        const std::size_t size = m_groups * m_rows * kGroup;
        if (m_cells.size() < size)
            m_cells.resize(size, 0);
    }

    // A band of the given half width around a segment that runs the unit way, its ends cut
    // square.
    void band(PlotPoint a, PlotPoint b, PlotPoint way, double half)
    {
        // A short band standing nearly upright (a dash of a steep line, mostly) is drawn as the
        // upright rectangle of the same height and area, cheaper by far than its four edges.
        // Its sides and ends together lean across at most a quarter of a pixel, so no pixel's
        // coverage moves by more than an eighth, and only a few rows at a time; a long band is
        // drawn as it is, so that a long steep line keeps its slant.
        // The dashes along one segment all run its way, and a line's bands all have one half
        // width: what the two give is worked out once for each segment.
        if (way.x != m_way.x || way.y != m_way.y) {
            m_way = way;
            m_lean = 2 * half * std::abs(way.x);
            m_uprightHalfWidth = half / std::abs(way.y);
        }
        const double drift = std::abs(b.x - a.x) + m_lean;
        if (drift <= kUprightDrift && std::abs(b.y - a.y) <= kUprightLength &&
            std::abs(way.y) > 0.5) {
            upright(0.5 * (a.x + b.x), m_uprightHalfWidth, std::min(a.y, b.y), std::max(a.y, b.y));
            return;
        }
        const double nx = -way.y * half;
        const double ny = way.x * half;
        const PlotPoint corners[4] = {
            {a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
        // Most bands lie wholly between the image's top and bottom: their edges need no cut.
        const double height = m_height;
        if (std::min(a.y, b.y) - std::abs(ny) >= 0 && std::max(a.y, b.y) + std::abs(ny) <= height) {
            clipped(corners[0], corners[1]);
            clipped(corners[1], corners[2]);
            clipped(corners[2], corners[3]);
            clipped(corners[3], corners[0]);
            return;
        }
        for (int i = 0; i < 4; ++i)
            edge(corners[i], corners[(i + 1) % 4]);
    }

    // A band standing nearly upright, drawn as the upright rectangle of the same area.
    void upright(double middle, double halfWidth, double top, double bottom)
    {
        const double height = m_height;
        if (top >= height || bottom <= 0)
            return;
        const double left = middle - halfWidth;
        const double right = middle + halfWidth;
        const int first = std::max(m_first, floorOf(left));
        const int last = std::min(m_end - 1, ceilOf(right) - 1);
        top = std::max(top, 0.0);
        const int topRow = int(top);
        const double topDepth = top - topRow;
        const bool bottomInside = bottom < height;
        const int bottomRow = int(bottom);
        const double bottomDepth = bottom - bottomRow;
        touch(first, last, topRow,
              bottomInside ? bottomRow + 2 : std::max(topRow + 2, m_height - 1));
        for (int column = first; column <= last; ++column) {
            const double share = std::min(column + 1.0, right) - std::max(double(column), left);
            const Cells cells = cellsOf(column);
            inRow(cells, topRow, -share, topDepth);
            if (bottomInside)
                inRow(cells, bottomRow, share, bottomDepth);
        }
    }

    // Sums each column and lays the colour over the image where it is covered, the image's row
    // r starting at origin + r * stride. Eight columns at a time, the last few one by one.
    void resolve(uchar* origin, qsizetype stride, quint32 colour)
    {
        int column = m_first;
        for (; column + kGroup <= m_end; column += kGroup) {
            const int low = m_low[groupOf(column)];
            const int high = m_high[groupOf(column)];
            if (low > high)
                continue;
            // Rows below the image only hold what must be left zero.
            resolveGroup(&cellsOf(column)[0], low, std::min(high, m_height - 1), high,
                         origin + qsizetype(column) * 4, stride, colour);
        }
        for (; column < m_end; ++column) {
            const int low = m_low[groupOf(column)];
            const int high = m_high[groupOf(column)];
            if (low > high)
                continue;
            const Cells cells = cellsOf(column);
            const int shown = std::min(high, m_height - 1);
            Cell step = 0;
            Cell sum = 0;
            int row = low;
            for (qsizetype offset = qsizetype(low) * stride + column * 4; row <= shown;
                 ++row, offset += stride) {
                step += cells[row];
                cells[row] = 0;
                sum += step;
                const Cell alpha = alphaOf<std::int32_t>(sum);
                auto& pixel = *reinterpret_cast<QRgb*>(origin + offset);
                if (alpha != 0)
                    pixel = blended<quint32>(pixel, colour, alpha);
            }
            for (; row <= high; ++row)
                cells[row] = 0;
        }
    }

private:
    // One column's cells, row by row, among those of its group.
    struct Cells {
        Cell* first;
        Cell& operator[](int row) const { return first[std::size_t(row) * kGroup]; }
    };

    // The columns are grouped from the first laid down, so that no group reaches past the
    // columns this line writes. Each group keeps the range of rows its columns' edges touched.
    std::size_t groupOf(int column) const { return std::size_t(column - m_first) / kGroup; }
    Cells cellsOf(int column) const
    {
        const auto place = std::size_t(column - m_first);
        return {&m_cells[place / kGroup * m_rows * kGroup + place % kGroup]};
    }

    // The rows from low to high are touched in the columns first to last.
    void touch(int first, int last, int low, int high)
    {
        for (std::size_t group = groupOf(first); first <= last && group <= groupOf(last); ++group) {
            m_low[group] = std::min(m_low[group], low);
            m_high[group] = std::max(m_high[group], high);
        }
    }

    // How far across a band drawn as an upright rectangle may lean, in pixels.
    static constexpr double kUprightDrift = 0.25;
    // And how tall it may be: a dash of the panels' longer pattern (4 points) at pixel ratio 2.
    static constexpr double kUprightLength = 8;

    static std::vector<Cell>& scratch()
    {
        thread_local std::vector<Cell> cells;
        return cells;
    }

    // Above the image an edge still counts (it covers what lies below it); below, it does not.
    // The edge keeps its direction, which gives the sign of what it leaves.
    void edge(PlotPoint a, PlotPoint b)
    {
        const double height = m_height;
        if (a.y >= 0 && b.y >= 0 && a.y <= height && b.y <= height) {
            clipped(a, b);
            return;
        }
        std::array<double, 4> cuts{0, 1, 1, 1};
        std::size_t count = 1;
        for (double level : {0.0, height}) {
            if ((a.y < level && b.y > level) || (a.y > level && b.y < level))
                cuts[count++] = (level - a.y) / (b.y - a.y);
        }
        // The cut at 0 comes first; of two more, the nearer next.
        if (count == 3 && cuts[2] < cuts[1])
            std::swap(cuts[1], cuts[2]);
        cuts[count] = 1;
        const auto at = [&](double t) {
            return PlotPoint{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
        };
        for (std::size_t i = 0; i < count; ++i) {
            const PlotPoint from = i == 0 ? a : at(cuts[i]);
            const PlotPoint to = i + 1 == count ? b : at(cuts[i + 1]);
            const double middle = (from.y + to.y) / 2;
            if (middle >= height) {
                downToTheBottom(from.x, to.x);
                continue;
            }
            if (middle <= 0)
                clipped({from.x, 0}, {to.x, 0});
            else
                clipped({from.x, std::clamp(from.y, 0.0, height)},
                        {to.x, std::clamp(to.y, 0.0, height)});
        }
    }

    // Where the shape goes on below the image, the columns it leaves by are covered from the
    // edges above right down to the bottom row, though no edge reaches those rows.
    void downToTheBottom(double x0, double x1)
    {
        const int first = std::max(m_first, floorOf(std::min(x0, x1)));
        const int last = std::min(m_end - 1, ceilOf(std::max(x0, x1)) - 1);
        // Only the ranges' ends move: m_height + 3, the start of a range nothing has touched,
        // leaves each group's start as it was.
        touch(first, last, m_height + 3, m_height - 1);
    }

    [[gnu::always_inline]] void clipped(PlotPoint a, PlotPoint b)
    {
        if (std::abs(a.x - b.x) <= 1e-12)
            return;
        const double direction = a.x < b.x ? 1 : -1;
        if (a.x > b.x)
            std::swap(a, b);
        const int first = std::max(m_first, floorOf(a.x));
        const int last = std::min(m_end - 1, ceilOf(b.x) - 1);
        if (first == last && first == floorOf(a.x) && last == ceilOf(b.x) - 1) {
            // Most edges of a dense line lie within one column: no slope to work out.
            add(first, a.y, b.y, (b.x - a.x) * direction);
            return;
        }
        const double slope = (b.y - a.y) / (b.x - a.x);
        // Calls laid(column, y, next, d) for the edge's part in each column: from y down to
        // next across a width d.
        const auto eachColumn = [&](auto&& laid) __attribute__((always_inline))
        {
            for (int column = first; column <= last; ++column) {
                const double from = std::max(double(column), a.x);
                const double to = std::min(column + 1.0, b.x);
                const double y = a.y + (from - a.x) * slope;
                const double next = a.y + (to - a.x) * slope;
                laid(column, y, next, (to - from) * direction);
            }
        };
        // An edge within one row (the end of a steep line's band, mostly) crosses it in every
        // column: no need to find the rows of each column's part.
        const int row = int(std::min(a.y, b.y));
        if (std::max(a.y, b.y) <= row + 1) {
            touch(first, last, row, row + 2);
            eachColumn([&](int column, double y, double next, double d) {
                inRow(cellsOf(column), row, d, 0.5 * (y + next) - row);
            });
            return;
        }
        eachColumn([&](int column, double y, double next, double d) { add(column, y, next, d); });
    }

    // Floor and ceiling without the library calls; the bounds keep coordinates within a line's
    // width of the image, so they fit an int.
    static int floorOf(double x)
    {
        const int i = int(x);
        return i - (double(i) > x);
    }
    static int ceilOf(double x)
    {
        const int i = int(x);
        return i + (double(i) < x);
    }

    // One column's share of an edge that runs down from y to next across a width d: in each row
    // r, d times the share of the row below the edge. Within one row that is d times the share
    // below the edge's middle; over more, the sum of two smooth steps, one at each end (a step at
    // y rises over the rows about it as the share of a unit hat centred on the row that lies
    // above y), each d / (next - y) high.
    [[gnu::always_inline]] void add(int column, double y, double next, double d)
    {
        const Cells cells = cellsOf(column);
        // Both lie at or below the top row, so truncation rounds down.
        const double y0 = std::min(y, next);
        const double y1 = std::max(y, next);
        const int i0 = int(y0);
        int& low = m_low[groupOf(column)];
        int& high = m_high[groupOf(column)];
        low = std::min(low, i0);
        if (y1 <= i0 + 1) {
            inRow(cells, i0, d, 0.5 * (y0 + y1) - i0);
            high = std::max(high, i0 + 2);
            return;
        }
        const double span = y1 - y0;
        if (span < 0.25) {
            // Too short for its steps to be worked out precisely: split where it crosses rows.
            const double above = d * (i0 + 1 - y0) / span;
            inRow(cells, i0, above, 0.5 * (y0 + i0 + 1) - i0);
            inRow(cells, i0 + 1, d - above, 0.5 * (y1 - i0 - 1));
            high = std::max(high, i0 + 3);
            return;
        }
        const auto rise = std::int64_t(d / span * double(kWhole));
        stepAt(cells, y0, rise);
        stepAt(cells, y1, -rise);
        high = std::max(high, int(y1) + 2);
    }

    // A width d of an edge that crosses row r at a depth middle into it.
    [[gnu::always_inline]] static void inRow(Cells cells, int r, double d, double middle)
    {
        const auto whole = std::int64_t(d * double(kWhole));
        const auto first = std::int64_t(d * (1 - middle) * double(kWhole));
        cells[r] += Cell(first);
        cells[r + 1] += Cell(whole - 2 * first);
        cells[r + 2] += Cell(first - whole);
    }

    [[gnu::always_inline]] static void stepAt(Cells cells, double y, std::int64_t rise)
    {
        const int r = int(y);
        const double f = y - r;
        const auto before = std::int64_t(double(rise) * (0.5 * (1 - f) * (1 - f)));
        const auto after = std::int64_t(double(rise) * (0.5 * f * f));
        cells[r] += Cell(before);
        cells[r + 1] += Cell(rise - before - after);
        cells[r + 2] += Cell(after);
    }

    int m_height;
    int m_first;
    int m_end;
    std::size_t m_rows;
    std::size_t m_groups;
    std::vector<Cell>& m_cells;
    std::vector<int> m_low;
    std::vector<int> m_high;
    // The way of the last band, how far across its sides lean, and its half width upright.
    PlotPoint m_way{std::nan(""), std::nan("")};
    double m_lean = 0;
    double m_uprightHalfWidth = 0;
};

} // namespace

void strokeChartLine(QImage& image, const QRect& clip, const std::vector<PlotPoint>& points,
                     const LineStroke& stroke, ColumnSpan columns)
{
    if (points.size() < 2 || !(stroke.width > 0) || !std::isfinite(stroke.width) ||
        image.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    const QRect area = clip.intersected(image.rect());
    if (area.isEmpty())
        return;
    // The columns written, counted from the area's left.
    const int first = int(std::clamp<qint64>(qint64(columns.from) - area.left(), 0, area.width()));
    const int end = int(std::clamp<qint64>(qint64(columns.to) - area.left(), 0, area.width()));
    if (first >= end)
        return;
    const double half = stroke.width / 2;
    // Points that are not numbers are left out; the rest are kept finite, far enough out that
    // a line's direction inside the image does not change.
    constexpr double reach = 1e12;
    std::vector<PlotPoint> kept;
    kept.reserve(points.size());
    for (const PlotPoint& point : points) {
        if (std::isfinite(point.x) && std::isfinite(point.y))
            kept.push_back(
                {std::clamp(point.x, -reach, reach), std::clamp(point.y, -reach, reach)});
    }
    // Bands end outside the image a little beyond their reach into it.
    const double margin = half + 2;
    const Bounds bounds{area.left() - margin, area.top() - margin, area.right() + 1 + margin,
                        area.bottom() + 1 + margin};
    Coverage coverage(area.height(), first, end);
    // Separate bands with square ends, as the segments of a line drawn one by one would be, but
    // inked once where they overlap.
    // A band reaches no further across than twice its half width (drawn upright) and a column.
    const double across = 2 * half + 2;
    const auto band = [&](PlotPoint a, PlotPoint b, PlotPoint way) {
        coverage.band({a.x - area.left(), a.y - area.top()}, {b.x - area.left(), b.y - area.top()},
                      way, half);
    };
    forEachDash(kept, stroke.dash, bounds, area.left() + first - across, area.left() + end + across,
                band);
    const qsizetype stride = image.bytesPerLine();
    uchar* const origin = image.bits() + area.top() * stride + area.left() * 4;
    coverage.resolve(origin, stride, qPremultiply(stroke.colour.rgba()));
}

} // namespace tollin
