#include "ChartLines.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <latch>
#include <limits>
#include <thread>
#include <tuple>
#include <vector>

namespace tollin {
namespace {

// A white picture to stroke black lines on; a pixel's coverage is how far it went to black.
QImage paper(int width = 60, int height = 40)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

double coverage(const QImage& image, int x, int y)
{
    return 1 - qRed(image.pixel(x, y)) / 255.0;
}

const LineStroke black{QColor(Qt::black), 1.5, {}};

TEST(ChartLines, HorizontalLineCoversItsWidthExactly)
{
    // A 1.5-pixel line centred at y covers [y - 0.75, y + 0.75] of each column it crosses (row r
    // spans [r, r + 1]).
    struct Case {
        double y;
        std::vector<double> rows; // coverage of rows 8 to 12
    };
    const Case cases[] = {
        {10.0, {0, 0.75, 0.75, 0, 0}},
        {10.25, {0, 0.5, 1, 0, 0}},
        {10.5, {0, 0.25, 1, 0.25, 0}},
        {10.9, {0, 0, 0.85, 0.65, 0}},
    };
    for (const Case& c : cases) {
        QImage image = paper();
        strokeChartLine(image, image.rect(), {{5, c.y}, {50, c.y}}, black);
        for (int column : {6, 30, 49}) {
            for (int row = 8; row <= 12; ++row)
                EXPECT_NEAR(coverage(image, column, row), c.rows[std::size_t(row - 8)], 0.01)
                    << "y " << c.y << " column " << column << " row " << row;
        }
        // Flat ends: nothing before the first point or after the last.
        EXPECT_EQ(coverage(image, 4, 10), 0);
        EXPECT_EQ(coverage(image, 50, 10), 0);
    }
}

TEST(ChartLines, SteepLineCoversEachColumnByItsShareOfTheWidth)
{
    // A nearly vertical 1.5-pixel line centred at x (drifting 0.1 over 30 rows) covers, in each
    // row, its width's share of each column: whether its sides fall inside one column or cross
    // a column's edge, and where its width reaches past the clip's left edge or the image's.
    struct Case {
        double x;
        QRect clip;
    };
    const Case cases[] = {
        {20.0, QRect(0, 0, 60, 40)}, {20.3, QRect(0, 0, 60, 40)},  {20.75, QRect(0, 0, 60, 40)},
        {20.9, QRect(0, 0, 60, 40)}, {10.3, QRect(10, 0, 40, 40)}, {0.2, QRect(0, 0, 60, 40)},
    };
    for (const Case& c : cases) {
        QImage image = paper();
        strokeChartLine(image, c.clip, {{c.x, 2}, {c.x + 0.1, 32}}, black);
        for (int row = 8; row < 26; ++row) {
            const double centre = c.x + 0.1 * (row + 0.5 - 2) / 30;
            for (int column = int(c.x) - 2; column <= int(c.x) + 2; ++column) {
                if (!c.clip.contains(column, row)) {
                    if (column >= 0) {
                        ASSERT_EQ(coverage(image, column, row), 0) << c.x << " " << column;
                    }
                    continue;
                }
                const double share = std::max(0.0, std::min(column + 1.0, centre + 0.75) -
                                                       std::max(column + 0.0, centre - 0.75));
                ASSERT_NEAR(coverage(image, column, row), share, 0.01)
                    << "x " << c.x << " column " << column << " row " << row;
            }
        }
    }
}

TEST(ChartLines, SegmentsThatOverlapAreInkedOnce)
{
    // A translucent line that runs back over itself is as dark where it overlaps as elsewhere.
    const QColor half(0, 0, 0, 128);
    QImage image = paper();
    strokeChartLine(image, image.rect(), {{5, 10.5}, {40, 10.5}, {20, 10.5}, {50, 10.5}},
                    {half, 1.5, {}});
    for (int x = 5; x < 50; ++x)
        EXPECT_NEAR(coverage(image, x, 10), half.alphaF(), 0.01) << x;

    // The same straight line as one segment and as 150 short ones, opaque and translucent:
    // nothing grows darker or lighter at the short ones' joins.
    for (const QColor colour : {QColor(0, 0, 0), QColor(0, 0, 0, 128)}) {
        std::vector<PlotPoint> many;
        for (int i = 0; i <= 150; ++i)
            many.push_back({5 + i * 0.3, 12 + i * 0.1});
        QImage whole = paper();
        QImage pieces = paper();
        strokeChartLine(whole, whole.rect(), {many.front(), many.back()}, {colour, 1.5, {}});
        strokeChartLine(pieces, pieces.rect(), many, {colour, 1.5, {}});
        for (int x = 8; x < 45; ++x) {
            for (int y = 0; y < 40; ++y)
                ASSERT_NEAR(coverage(whole, x, y), coverage(pieces, x, y), 0.02)
                    << "alpha " << colour.alpha() << " at " << x << "," << y;
        }
    }
}

TEST(ChartLines, SpikeInOneColumnKeepsItsTip)
{
    // A one-sample spike among a thousand points inside a few columns still reaches its top.
    std::vector<PlotPoint> points;
    for (int i = 0; i < 1000; ++i)
        points.push_back({5 + i * 0.05, i == 500 ? 3.0 : 30 + std::sin(i * 0.9)});
    QImage image = paper();
    strokeChartLine(image, image.rect(), points, black);
    const int column = int(points[500].x);
    EXPECT_GT(coverage(image, column, 3), 0.4);
    EXPECT_GT(coverage(image, column, 15), 0.9);
    // Nothing is inked above the tip or below the noise.
    for (int x = 0; x < 60; ++x) {
        EXPECT_EQ(coverage(image, x, 1), 0) << x;
        EXPECT_EQ(coverage(image, x, 33), 0) << x;
    }
}

TEST(ChartLines, StaysInsideTheClipAndLeavesNothingBelowTheLine)
{
    // A steep line from far above the clip to its middle: inside the clip it is drawn in full
    // right from the clip's top edge; outside nothing changes, and below its end nothing is
    // inked down the column.
    QImage image = paper();
    const QRect clip(10, 10, 30, 20);
    strokeChartLine(image, clip, {{20.5, -200}, {21.5, 20}, {60, 22}}, black);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
            if (!clip.contains(x, y)) {
                ASSERT_EQ(coverage(image, x, y), 0) << x << "," << y;
            }
        }
    }
    EXPECT_GT(coverage(image, 21, 10), 0.9);
    EXPECT_GT(coverage(image, 21, 15), 0.9);
    for (int y = 24; y < 30; ++y) {
        for (int x = 10; x < 40; ++x)
            ASSERT_EQ(coverage(image, x, y), 0) << x << "," << y;
    }
}

TEST(ChartLines, DashesRunOnAcrossVertices)
{
    // Dash 4, gap 3 from x = 10, along two segments that meet at x = 12 (inside a dash) and
    // x = 22 (inside a gap).
    QImage image = paper();
    strokeChartLine(image, image.rect(), {{10, 10.5}, {12, 10.5}, {22, 10.5}, {40, 10.5}},
                    {QColor(Qt::black), 1.5, {4, 3}});
    const std::vector<int> drawn = {10, 11, 12, 13, 17, 18, 19, 20, 24, 25, 26, 27, 31};
    const std::vector<int> skipped = {14, 15, 16, 21, 22, 23, 28, 29, 30};
    for (int x : drawn)
        EXPECT_NEAR(coverage(image, x, 10), 1, 0.01) << x;
    for (int x : skipped)
        EXPECT_EQ(coverage(image, x, 10), 0) << x;
}

TEST(ChartLines, FarOffPointsAndNaNsDrawWhatLiesInside)
{
    // A dashed line out to ±1e300 and back, with a point that is not a number: inside the image
    // it runs as the line through those points would, its dashes keep their phase, and the
    // stretches far outside are passed over rather than walked dash by dash.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const std::vector<double>& dash : {std::vector<double>{}, std::vector<double>{2, 2}}) {
        QImage image = paper();
        strokeChartLine(
            image, QRect(0, 0, 60, 40),
            {{10, 20.5}, {30, 20.5}, {30.5, -1e300}, {31, nan}, {31, 1e300}, {50, 20.5}},
            {QColor(Qt::black), 1.5, dash});
        EXPECT_NEAR(coverage(image, 10, 20), 1, 0.01);
        EXPECT_NEAR(coverage(image, 12, 20), dash.empty() ? 1 : 0, 0.01);
        // Below the first stretch, the nearly vertical one down through the whole image at
        // x = 30.75, solid or dashed.
        int full = 0;
        int empty = 0;
        for (int y = 22; y < 40; ++y) {
            full += coverage(image, 30, y) > 0.9;
            empty += coverage(image, 30, y) == 0;
        }
        if (dash.empty()) {
            EXPECT_EQ(full, 18);
        } else {
            EXPECT_GE(full, 3);
            EXPECT_GE(empty, 3);
        }
        EXPECT_EQ(coverage(image, 40, 5), 0);
    }
}

// The exact area of a segment's band (square ends) inside one pixel, clipped as a polygon.
double bandArea(PlotPoint a, PlotPoint b, double width, int x, int y)
{
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const double nx = -(b.y - a.y) / length * width / 2;
    const double ny = (b.x - a.x) / length * width / 2;
    std::vector<PlotPoint> polygon{
        {a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
    // Keeps the part where inside(p) >= 0, for each side of the pixel in turn.
    const auto cut = [&](auto inside) {
        std::vector<PlotPoint> kept;
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const PlotPoint p = polygon[i];
            const PlotPoint q = polygon[(i + 1) % polygon.size()];
            const double fp = inside(p);
            const double fq = inside(q);
            if (fp >= 0)
                kept.push_back(p);
            if ((fp < 0) != (fq < 0)) {
                const double t = fp / (fp - fq);
                kept.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t});
            }
        }
        polygon = kept;
    };
    cut([&](PlotPoint p) { return p.x - x; });
    cut([&](PlotPoint p) { return x + 1 - p.x; });
    cut([&](PlotPoint p) { return p.y - y; });
    cut([&](PlotPoint p) { return y + 1 - p.y; });
    double area = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const PlotPoint p = polygon[i];
        const PlotPoint q = polygon[(i + 1) % polygon.size()];
        area += p.x * q.y - q.x * p.y;
    }
    return std::abs(area) / 2;
}

TEST(ChartLines, OneSegmentCoversEachPixelByItsExactArea)
{
    // Every pixel of one segment's band, at every slope and where its edges meet the pixel
    // grid, the clip and the image's edges: its exact area, to within the rounding of an 8-bit
    // channel.
    struct Case {
        PlotPoint a, b;
        double width;
        QRect clip;
    };
    const QRect all(0, 0, 60, 40);
    const QRect inner(10, 5, 40, 30);
    const Case cases[] = {
        // Steep, over many rows of each column, and steeper than a row per column.
        {{20.3, 5.2}, {22.9, 34.7}, 1.5, all},
        {{20.3, 5.2}, {22.9, 34.7}, 3, all},
        {{5.2, 10.2}, {55.1, 25.2}, 1.5, all},
        {{5.5, 5.5}, {35.2, 34.9}, 3, all},
        // Nearly flat, its edges crossing a row boundary within a column or two.
        {{5, 10.65}, {55, 10.85}, 1.5, all},
        {{3.1, 10.4}, {55.2, 11.1}, 3, all},
        // Edges on row and column boundaries.
        {{20.75, 5}, {20.75, 30}, 1.5, all},
        {{5, 10.75}, {50, 10.75}, 1.5, all},
        {{5, 10}, {50, 10}, 2, all},
        // Touching the image's top and bottom rows, crossing them, running out through both.
        {{5, 0.75}, {50, 0.75}, 1.5, all},
        {{5, 39.25}, {50, 39.25}, 1.5, all},
        {{5, 38.5}, {50, 40}, 3, all},
        {{10, -5}, {12.6, 20}, 3, all},
        {{30.2, 20}, {31.4, 90}, 3, all},
        {{40.6, -1e6}, {41.1, 1e6}, 1.5, all},
        // The same in a clip that cuts them.
        {{30.2, 20}, {31.4, 90}, 3, inner},
        {{40.6, -1e6}, {41.1, 1e6}, 3, inner},
        {{-1e6, 20.3}, {1e6, 20.8}, 1.5, inner},
        {{5, 4.75}, {55, 34.75}, 1.5, inner},
    };
    for (const Case& c : cases) {
        QImage image = paper();
        strokeChartLine(image, c.clip, {c.a, c.b}, {QColor(Qt::black), c.width, {}});
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 60; ++x) {
                const double expected =
                    c.clip.contains(x, y) ? bandArea(c.a, c.b, c.width, x, y) : 0;
                ASSERT_NEAR(coverage(image, x, y), expected, 0.5 / 255 + 1e-4)
                    << "(" << c.a.x << "," << c.a.y << ")-(" << c.b.x << "," << c.b.y << ") width "
                    << c.width << " at " << x << "," << y;
            }
        }
    }
}

// The bands a line is stroked as: its segments, or each dash's part of each segment, the
// pattern running on across the vertices.
std::vector<std::pair<PlotPoint, PlotPoint>> bandsOf(const std::vector<PlotPoint>& points,
                                                     const std::vector<double>& dash)
{
    std::vector<std::pair<PlotPoint, PlotPoint>> bands;
    std::size_t index = 0;
    double left = dash.empty() ? 0 : dash[0];
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const PlotPoint a = points[i];
        const PlotPoint b = points[i + 1];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const auto at = [&](double d) {
            return PlotPoint{a.x + (b.x - a.x) * d / length, a.y + (b.y - a.y) * d / length};
        };
        if (dash.empty()) {
            bands.push_back({a, b});
            continue;
        }
        for (double done = 0; done < length;) {
            const double taken = std::min(left, length - done);
            if (index % 2 == 0 && taken > 1e-9)
                bands.push_back({at(done), at(done + taken)});
            done += taken;
            left -= taken;
            if (left <= 0) {
                index = (index + 1) % dash.size();
                left = dash[index];
            }
        }
    }
    return bands;
}

// Each pixel's coverage as the stroker defines it: the areas of the bands over it, summed and
// taken up to 1.
std::vector<double> exactCoverage(const std::vector<PlotPoint>& points, const LineStroke& stroke,
                                  const QRect& clip, QSize size)
{
    std::vector<double> covered(std::size_t(size.width() * size.height()), 0.0);
    for (const auto& [a, b] : bandsOf(points, stroke.dash)) {
        const double reach = stroke.width;
        const int x0 = std::max(clip.left(), int(std::floor(std::min(a.x, b.x) - reach)));
        const int x1 = std::min(clip.right(), int(std::ceil(std::max(a.x, b.x) + reach)));
        const int y0 = std::max(clip.top(), int(std::floor(std::min(a.y, b.y) - reach)));
        const int y1 = std::min(clip.bottom(), int(std::ceil(std::max(a.y, b.y) + reach)));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x)
                covered[std::size_t(y * size.width() + x)] += bandArea(a, b, stroke.width, x, y);
        }
    }
    for (double& c : covered)
        c = std::min(c, 1.0);
    return covered;
}

// A chart's line as the lab hands it over: each bucket's low and high, so it zigzags steeply
// with one to two and a half points a column, and every 37th bucket spikes.
std::vector<PlotPoint> bucketed(int buckets, int ratio)
{
    std::vector<PlotPoint> points;
    for (int b = 0; b < buckets; ++b) {
        const double level = 2.0 * std::exp(-3.0 * b / buckets) + 0.25;
        const double spread = 0.1 * (1 + std::sin(b * 0.7 + 0.5));
        const double x = 5 + b * 0.84;
        points.push_back({(x + 0.06) * ratio, (75 - (level - spread) * 25) * ratio});
        points.push_back(
            {(x + 0.61) * ratio, (75 - (level + spread * (b % 37 == 0 ? 6 : 1)) * 25) * ratio});
    }
    return points;
}

// A picture of a line's coverage in the colour over the background, each pixel six times
// larger.
QImage pictureOf(const std::vector<double>& covered, QSize size, QColor colour, QColor background)
{
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const double c = std::round(covered[std::size_t(y * size.width() + x)] * 255) / 255;
            const auto mix = [&](int over, int under) {
                return int(std::lround(over * c + under * (1 - c)));
            };
            picture.setPixel(x, y,
                             qRgb(mix(colour.red(), background.red()),
                                  mix(colour.green(), background.green()),
                                  mix(colour.blue(), background.blue())));
        }
    }
    return picture.scaled(size * 6);
}

TEST(ChartLines, DenseLinesStayWithinSightOfTheExactStroke)
{
    // Short upright dashes are drawn as upright rectangles. Over a chart's dense line, solid and
    // dashed (dashes of 2 and 4 points, as the panels draw them), at pixel ratios 1 and 2, with
    // its spikes and a clip cutting through it, no pixel
    // is more than an eighth of full coverage off the exact stroke (a rectangle's sides and ends
    // lean across at most a quarter of a pixel, half of that either way) and on average well
    // under one step of an 8-bit channel; lines that are not short and upright are drawn
    // exactly.
    struct Case {
        int ratio;
        double dash; // logical pixels; 0: solid
        QRect clip;  // logical pixels
    };
    const Case cases[] = {
        {1, 0, QRect(0, 0, 140, 80)}, {1, 2, QRect(0, 0, 140, 80)},  {2, 0, QRect(0, 0, 140, 80)},
        {2, 2, QRect(0, 0, 140, 80)}, {1, 2, QRect(20, 30, 90, 35)}, {2, 2, QRect(20, 30, 90, 35)},
        {1, 4, QRect(0, 0, 140, 80)}, {2, 4, QRect(0, 0, 140, 80)},
    };
    const QString folder = QCoreApplication::applicationDirPath() + "/grabs";
    QDir().mkpath(folder);
    for (const Case& c : cases) {
        const QSize size(140 * c.ratio, 80 * c.ratio);
        const QRect clip(c.clip.topLeft() * c.ratio, c.clip.size() * c.ratio);
        const std::vector<PlotPoint> points = bucketed(150, c.ratio);
        LineStroke stroke{QColor(Qt::black), 1.5 * c.ratio, {}};
        if (c.dash > 0)
            stroke.dash = {c.dash * c.ratio, c.dash * c.ratio};
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        strokeChartLine(image, clip, points, stroke);
        const std::vector<double> exact = exactCoverage(points, stroke, clip, size);
        std::vector<double> drawn(exact.size());
        double worst = 0;
        double total = 0;
        int inked = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const std::size_t i = std::size_t(y * size.width() + x);
                drawn[i] = coverage(image, x, y);
                if (drawn[i] == 0 && exact[i] == 0)
                    continue;
                worst = std::max(worst, std::abs(drawn[i] - exact[i]));
                total += std::abs(drawn[i] - exact[i]);
                ++inked;
            }
        }
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " dash " << c.dash << " clip "
                                        << c.clip.x() << "," << c.clip.y());
        ASSERT_GT(inked, 500);
        EXPECT_LE(worst, 0.125 + 0.5 / 255);
        EXPECT_LE(total / inked, c.dash > 0 ? 0.005 : 0.5 / 255);
        // Pictures to compare by eye: the exact stroke above, the drawn one below, dark on
        // light and light on dark.
        if (c.clip.x() != 0)
            continue;
        for (const auto& [name, ink, paper] :
             {std::tuple{"light", QColor(30, 60, 140), QColor(250, 250, 250)},
              std::tuple{"dark", QColor(150, 190, 255), QColor(30, 32, 36)}}) {
            const QImage top = pictureOf(exact, size, ink, paper);
            const QImage bottom = pictureOf(drawn, size, ink, paper);
            QImage sheet(top.width(), top.height() * 2 + 12, QImage::Format_ARGB32_Premultiplied);
            sheet.fill(paper);
            QPainter painter(&sheet);
            painter.drawImage(0, 0, top);
            painter.drawImage(0, top.height() + 12, bottom);
            painter.end();
            EXPECT_TRUE(sheet.save(QString("%1/chart-line-r%2-%3-%4.png")
                                       .arg(folder)
                                       .arg(c.ratio)
                                       .arg(c.dash == 0  ? "solid"
                                            : c.dash < 4 ? "dashed"
                                                         : "long-dashed")
                                       .arg(name)));
        }
    }
}

// A line like a chart's: two points a bucket, the line zigzagging steeply, a spike among them.
std::vector<PlotPoint> zigzag(int count, double step)
{
    std::vector<PlotPoint> points;
    for (int i = 0; i < count; ++i)
        points.push_back(
            {2 + i * step, (i % 2 ? 12 : 24) + 3 * std::sin(i * 0.7) - (i == count / 2 ? 20 : 0)});
    return points;
}

TEST(ChartLines, LinesStrokedAtOnceOnPoolThreadsComeOutAsOnOne)
{
    // Each thread keeps its own cells from line to line: lines stroked at the same moment on
    // several threads, one after another, come out as the same line stroked alone.
    const LineStroke dashed{QColor(20, 40, 60, 200), 3, {4, 4}};
    const std::vector<PlotPoint> points = zigzag(120, 0.45);
    QImage alone = paper();
    strokeChartLine(alone, alone.rect(), points, dashed);
    constexpr int kThreads = 4;
    std::vector<QImage> images(kThreads * 3, paper());
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < 3; ++i) {
                QImage& image = images[std::size_t(t * 3 + i)];
                strokeChartLine(image, image.rect(), points, dashed);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const QImage& image : images)
        EXPECT_EQ(image, alone);
}

TEST(ChartLines, LineStrokedInStripsOfColumnsIsTheLineStrokedAtOnce)
{
    // Strips of columns, each stroked apart, make the line stroked at once, pixel for pixel,
    // wherever the strips' edges fall: through steep dashes, flat runs, a spike, a band wider
    // than a column, a clip cut inside the image, and spans reaching past the clip.
    const std::vector<PlotPoint> dense = zigzag(120, 0.45);
    const std::vector<PlotPoint> steep = {{5.3, 2},  {5.9, 38},  {6.4, 1},    {30.2, 39.5},
                                          {30.7, 3}, {55.1, 20}, {81.6, 20.2}};
    struct Case {
        const char* name;
        std::vector<PlotPoint> points;
        LineStroke stroke;
        QRect clip;
    };
    const Case cases[] = {
        {"dense dashed", dense, {QColor(20, 40, 60, 200), 3, {4, 4}}, {}},
        {"dense solid, clipped", dense, {QColor(200, 40, 60), 1.5, {}}, QRect(7, 4, 61, 30)},
        {"steep dashed", steep, {QColor(0, 0, 0), 2.5, {2, 3}}, {}},
        {"steep wide", steep, {QColor(90, 10, 160, 128), 6, {}}, QRect(3, 0, 90, 36)},
    };
    for (const Case& c : cases) {
        QImage whole = paper();
        const QRect clip = c.clip.isNull() ? whole.rect() : c.clip;
        strokeChartLine(whole, clip, c.points, c.stroke);
        for (const int width : {1, 3, 7, 16, 33}) {
            SCOPED_TRACE(testing::Message() << c.name << ", strips " << width << " wide");
            QImage strips = paper();
            for (int from = -width; from < strips.width() + width; from += width)
                strokeChartLine(strips, clip, c.points, c.stroke, {from, from + width});
            EXPECT_EQ(strips, whole);
        }
        // Columns outside the span are left as they were, inside the clip too.
        QImage half = paper();
        strokeChartLine(half, clip, c.points, c.stroke, {0, whole.width() / 2});
        EXPECT_EQ(half.copy(whole.width() / 2, 0, whole.width(), whole.height()),
                  paper().copy(whole.width() / 2, 0, whole.width(), whole.height()))
            << c.name;
        EXPECT_EQ(half.copy(0, 0, whole.width() / 2, whole.height()),
                  whole.copy(0, 0, whole.width() / 2, whole.height()))
            << c.name;
    }
}

TEST(ChartLines, NothingToDrawChangesNothing)
{
    const QImage blank = paper();
    QImage image = paper();
    strokeChartLine(image, image.rect(), {}, black);
    strokeChartLine(image, image.rect(), {{10, 10}}, black);
    strokeChartLine(image, image.rect(), {{10, 10}, {10, 10}}, black);
    strokeChartLine(image, QRect(), {{0, 10}, {60, 10}}, black);
    strokeChartLine(image, QRect(100, 100, 10, 10), {{0, 10}, {60, 10}}, black);
    strokeChartLine(image, image.rect(), {{0, 10}, {60, 10}}, {QColor(Qt::black), 0, {}});
    EXPECT_EQ(image, blank);
    // A pattern with a zero length draws the line solid rather than looping on it.
    strokeChartLine(image, image.rect(), {{0, 10.5}, {60, 10.5}}, {QColor(Qt::black), 1.5, {0}});
    strokeChartLine(image, image.rect(), {{0, 20.5}, {60, 20.5}}, {QColor(Qt::black), 1.5, {3, 0}});
    EXPECT_NEAR(coverage(image, 30, 10), 1, 0.01);
    EXPECT_NEAR(coverage(image, 30, 20), 1, 0.01);
}

} // namespace
} // namespace tollin
